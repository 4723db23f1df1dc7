#include "platform/js/allocation_guard.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <js/CallAndConstruct.h>
#include <js/HeapAPI.h>
#include <js/RegExp.h>
#include <jsapi.h>
#include <link.h>
#include <unwind.h>

#include "platform/js/call_context.h"

#ifdef VELMORA_SANITIZER_MALLOC
// From the sanitizer runtime's allocator interface (GCC ships no header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace velmora::js {
namespace {

#ifndef VELMORA_SANITIZER_MALLOC
// The functions the process resolves the malloc family to, taken before
// the engine's slots point at the wrappers.
struct RealAllocator {
  void* (*malloc)(std::size_t) = nullptr;
  void* (*calloc)(std::size_t, std::size_t) = nullptr;
  void* (*realloc)(void*, std::size_t) = nullptr;
  void (*free)(void*) = nullptr;
  void* (*memalign)(std::size_t, std::size_t) = nullptr;
  int (*posix_memalign)(void**, std::size_t, std::size_t) = nullptr;
  char* (*strdup)(const char*) = nullptr;
  char* (*strndup)(const char*, std::size_t) = nullptr;
  std::size_t (*usable_size)(void*) = nullptr;
};
RealAllocator real;

// Bytes the engine freed on threads without an engine context: its helper
// threads, freeing the calls' garbage.
std::atomic<std::int64_t> helper_freed{0};

// Call sites learned to grow a backtrack stack; written once, before the
// first call, read when a request is checked.
std::atomic<std::uintptr_t> kept_sites[kMaxKeptSites];
std::atomic<std::size_t> kept_count{0};

bool IsKeptSite(const void* site) {
  auto address = reinterpret_cast<std::uintptr_t>(site);
  std::size_t count = kept_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    if (kept_sites[i].load(std::memory_order_relaxed) == address) return true;
  }
  return false;
}

// Whether a request for `bytes` more, made from `site` in the engine, must
// be refused.  Only reached for requests of the thread's watched size or
// more while a call runs (every request while call sites are learned).
bool Refuse(CallThread& thread, std::size_t bytes, const void* site) {
  // A collection has nowhere to report a failure (nor is it a match's).
  if (JS::RuntimeHeapIsBusy()) return false;
  if (thread.recording) {
    thread.recording->Record(site, bytes);
    return false;
  }
  AllocationBudget& budget = thread.top->budget;
  if (!budget.exceeded) return false;
  std::size_t held = EngineMallocGrowth(budget) + budget.gc_growth + thread.top->host_bytes;
  if (held + bytes <= budget.heap_bytes) return false;
  budget.exceeded->store(true);
  if (!IsKeptSite(site)) return true;
  // The engine cannot survive a refusal here: the block is handed out, and
  // the call stops at the next interrupt point.
  if (budget.cx) JS_RequestInterruptCallback(budget.cx);
  return false;
}

// The code of the engine's function that makes every big integer, [begin,
// end): found at install, written once before the first call; empty when
// it was not found.
std::atomic<std::uintptr_t> big_integer_maker_begin{0};
std::atomic<std::uintptr_t> big_integer_maker_end{0};

// The frames a walk passes before it reaches the requesting one: the walk's
// own and the wrappers' (fewer where the compiler merged them).
constexpr int kWrapperFrames = 6;

// Looks for the maker in the frame of the request's call site and the
// `reach` frames above it.  The maker asks for a young big integer's
// digits through the young generation's buffer allocator (one frame up),
// and when that fails the allocator's out-of-memory handler asks again (two
// frames up).  The allocator's own bookkeeping asks from further away.
struct MakerWalk {
  std::uintptr_t site = 0;  // the address the wrapper returns to
  int reach = 1;
  int frames_left = kWrapperFrames;
  bool at_site = false;
  bool found = false;
};

_Unwind_Reason_Code LookForMaker(_Unwind_Context* context, void* data) {
  auto* walk = static_cast<MakerWalk*>(data);
  // A return address: the call was made from inside [begin, end).
  std::uintptr_t returns_to = _Unwind_GetIP(context);
  walk->at_site = walk->at_site || returns_to == walk->site;
  if (!walk->at_site) return --walk->frames_left > 0 ? _URC_NO_REASON : _URC_END_OF_STACK;
  walk->found = returns_to > big_integer_maker_begin.load(std::memory_order_relaxed) &&
                returns_to <= big_integer_maker_end.load(std::memory_order_relaxed);
  return walk->found || walk->reach-- == 0 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// Whether this thread's request, made from `site`, is the maker's (within
// `reach` frames above the site).
[[gnu::noinline]] bool MakingBigInteger(const void* site, int reach) {
  if (big_integer_maker_begin.load(std::memory_order_acquire) == 0) return false;
  MakerWalk walk;
  walk.site = reinterpret_cast<std::uintptr_t>(site);
  walk.reach = reach;
  _Unwind_Backtrace(&LookForMaker, &walk);
  return walk.found;
}

// Whether a request for `bytes`, a big integer's digits if it comes from the
// maker, must be refused for being over kMaxBigIntBits.  Only reached for
// requests over that size while a call runs.
bool RefuseBigInteger(CallThread& thread, std::size_t bytes, const void* site) {
  if (thread.recording || JS::RuntimeHeapIsBusy()) return false;
  AllocationBudget& budget = thread.top->budget;
  if (!budget.exceeded || !budget.big_integer_bits) return false;
  // After a refusal the engine collects and asks again for the same size.
  std::size_t bits = bytes * CHAR_BIT;
  bool again = budget.big_integer_bits->load() == bits;
  if (!MakingBigInteger(site, again ? 2 : 1)) return false;
  budget.big_integer_bits->store(bits);
  budget.exceeded->store(true);
  return true;
}

// Whether a request for `bytes` from `site`, made while a call runs, must be
// refused: the cheap size tests first.
bool Refused(CallThread& thread, std::size_t bytes, const void* site) {
  if (bytes >= thread.watched_bytes && Refuse(thread, bytes, site)) return true;
  return bytes > kMaxBigIntBits / CHAR_BIT && RefuseBigInteger(thread, bytes, site);
}

void Count(CallThread& thread, void* block) {
  if (block) thread.engine_malloc_bytes += static_cast<std::int64_t>(real.usable_size(block));
}

// The wrappers' callers are the engine's code; the address each returns to
// is the call site a request is known by.
#define VELMORA_CALL_SITE __builtin_return_address(0)

void* Malloc(std::size_t bytes) {
  CallThread& thread = ThisCallThread();
  if (!thread.top) return real.malloc(bytes);
  if (Refused(thread, bytes, VELMORA_CALL_SITE)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = real.malloc(bytes);
  Count(thread, block);
  return block;
}

void* Calloc(std::size_t count, std::size_t size) {
  CallThread& thread = ThisCallThread();
  if (!thread.top) return real.calloc(count, size);
  std::size_t bytes = 0;
  if (!__builtin_mul_overflow(count, size, &bytes) && Refused(thread, bytes, VELMORA_CALL_SITE)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = real.calloc(count, size);
  Count(thread, block);
  return block;
}

void* Realloc(void* block, std::size_t bytes) {
  CallThread& thread = ThisCallThread();
  if (!thread.top) return real.realloc(block, bytes);
  auto held = static_cast<std::int64_t>(block ? real.usable_size(block) : 0);
  if (bytes >= thread.watched_bytes && static_cast<std::int64_t>(bytes) > held &&
      Refuse(thread, bytes - static_cast<std::size_t>(held), VELMORA_CALL_SITE)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* moved = real.realloc(block, bytes);
  // A null answer to a request for zero bytes freed the block; to any other
  // request it left the block as it was.
  if (moved || bytes == 0) thread.engine_malloc_bytes -= held;
  Count(thread, moved);
  return moved;
}

void Free(void* block) {
  CallThread& thread = ThisCallThread();
  if (thread.top && block) {
    thread.engine_malloc_bytes -= static_cast<std::int64_t>(real.usable_size(block));
  } else if (!thread.engine && block) {
    helper_freed.fetch_add(static_cast<std::int64_t>(real.usable_size(block)),
                           std::memory_order_relaxed);
  }
  real.free(block);
}

void* Memalign(std::size_t alignment, std::size_t bytes) {
  CallThread& thread = ThisCallThread();
  if (!thread.top) return real.memalign(alignment, bytes);
  if (bytes >= thread.watched_bytes && Refuse(thread, bytes, VELMORA_CALL_SITE)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = real.memalign(alignment, bytes);
  Count(thread, block);
  return block;
}

int PosixMemalign(void** out, std::size_t alignment, std::size_t bytes) {
  CallThread& thread = ThisCallThread();
  if (!thread.top) return real.posix_memalign(out, alignment, bytes);
  if (bytes >= thread.watched_bytes && Refuse(thread, bytes, VELMORA_CALL_SITE)) return ENOMEM;
  int status = real.posix_memalign(out, alignment, bytes);
  if (status == 0) Count(thread, *out);
  return status;
}

#undef VELMORA_CALL_SITE

char* Strdup(const char* text) {
  char* copy = real.strdup(text);
  CallThread& thread = ThisCallThread();
  if (thread.top) Count(thread, copy);
  return copy;
}

char* Strndup(const char* text, std::size_t most) {
  char* copy = real.strndup(text, most);
  CallThread& thread = ThisCallThread();
  if (thread.top) Count(thread, copy);
  return copy;
}

// The imports redirected: the name, where the real function is kept, and
// the wrapper.
struct Import {
  const char* name;
  void** real;
  void* wrapper;
};

template <typename F>
Import Redirect(const char* name, F*& keep, F* wrapper) {
  return {name, reinterpret_cast<void**>(&keep), reinterpret_cast<void*>(wrapper)};
}

const Import kImports[] = {
    Redirect("malloc", real.malloc, &Malloc),
    Redirect("calloc", real.calloc, &Calloc),
    Redirect("realloc", real.realloc, &Realloc),
    Redirect("free", real.free, &Free),
    Redirect("memalign", real.memalign, &Memalign),
    Redirect("posix_memalign", real.posix_memalign, &PosixMemalign),
    Redirect("strdup", real.strdup, &Strdup),
    Redirect("strndup", real.strndup, &Strndup),
};

const Import* FindImport(const char* name) {
  for (const Import& import : kImports) {
    if (std::strcmp(import.name, name) == 0) return &import;
  }
  return nullptr;
}

// Relocations that fill a slot with a function's address.
bool IsSlotRelocation(std::uint32_t type) {
#if defined(__x86_64__)
  return type == R_X86_64_JUMP_SLOT || type == R_X86_64_GLOB_DAT || type == R_X86_64_64;
#elif defined(__aarch64__)
  return type == R_AARCH64_JUMP_SLOT || type == R_AARCH64_GLOB_DAT || type == R_AARCH64_ABS64;
#else
  (void)type;
  return false;
#endif
}
#endif

// The engine library as loaded: its tables, and the part that is made
// read-only after relocation.
struct LoadedObject {
  std::uintptr_t base = 0;
  const ElfW(Dyn) * dynamic = nullptr;
  std::uintptr_t relro_begin = 0;
  std::uintptr_t relro_end = 0;
  bool writable = false;  // the segment holding the searched address
};

struct Search {
  std::uintptr_t address;  // of a function inside the engine
  LoadedObject found;
};

int FindObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  // The main program is never taken for the engine (the address of an
  // engine function may resolve to a stub there).
  if (!info->dlpi_name || !info->dlpi_name[0]) return 0;
  bool holds = false;
  LoadedObject object;
  object.base = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    std::uintptr_t end = begin + segment.p_memsz;
    if (segment.p_type == PT_LOAD && search->address >= begin && search->address < end) {
      holds = true;
      object.writable = (segment.p_flags & PF_W) != 0;
    } else if (segment.p_type == PT_DYNAMIC) {
      object.dynamic = reinterpret_cast<const ElfW(Dyn)*>(begin);
    } else if (segment.p_type == PT_GNU_RELRO) {
      object.relro_begin = begin;
      object.relro_end = end;
    }
  }
  if (!holds) return 0;
  search->found = object;
  return 1;
}

// Writes `value` into the slot at `slot`, lifting the read-only protection
// for the moment if the slot lies in the part made read-only.
bool WriteSlot(const LoadedObject& object, std::uintptr_t slot, void* value) {
  bool protect = slot >= object.relro_begin && slot < object.relro_end;
  auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  void* page = reinterpret_cast<void*>(slot & ~(page_size - 1));
  if (protect && mprotect(page, page_size, PROT_READ | PROT_WRITE) != 0) return false;
  __atomic_store_n(reinterpret_cast<void**>(slot), value, __ATOMIC_RELEASE);
  if (protect) mprotect(page, page_size, PROT_READ);
  return true;
}

#ifndef VELMORA_SANITIZER_MALLOC

// The value of the dynamic entry `tag`; zero when there is none.
ElfW(Xword) Entry(const LoadedObject& object, ElfW(Sxword) tag) {
  for (const ElfW(Dyn)* d = object.dynamic; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == tag) return d->d_un.d_val;
  }
  return 0;
}

// The table the dynamic entry `tag` locates; null when there is none.  The
// loader has already added the load address to these entries on the
// systems this runs on; a table address below the load address is not.
template <typename T>
const T* Table(const LoadedObject& object, ElfW(Sxword) tag) {
  ElfW(Xword) value = Entry(object, tag);
  if (value == 0) return nullptr;
  return reinterpret_cast<const T*>(value < object.base ? object.base + value : value);
}

struct Tables {
  const ElfW(Sym) * symbols = nullptr;
  const char* names = nullptr;
  const ElfW(Rela) * relocations[2] = {nullptr, nullptr};
  std::size_t sizes[2] = {0, 0};
};

Tables ReadTables(const LoadedObject& object) {
  Tables t;
  t.symbols = Table<ElfW(Sym)>(object, DT_SYMTAB);
  t.names = Table<char>(object, DT_STRTAB);
  t.relocations[0] = Table<ElfW(Rela)>(object, DT_RELA);
  t.sizes[0] = Entry(object, DT_RELASZ);
  t.relocations[1] = Table<ElfW(Rela)>(object, DT_JMPREL);
  t.sizes[1] = Entry(object, DT_PLTRELSZ);
  return t;
}

// Points every slot of the engine's import table that names a function of
// kImports at its wrapper.
bool RedirectImports(const LoadedObject& object) {
  if (!object.dynamic) return false;
  Tables t = ReadTables(object);
  if (!t.symbols || !t.names) return false;
  bool all = true;
  for (int table = 0; table < 2; ++table) {
    if (!t.relocations[table]) continue;
    std::size_t count = t.sizes[table] / sizeof(ElfW(Rela));
    for (std::size_t i = 0; i < count; ++i) {
      const ElfW(Rela)& r = t.relocations[table][i];
      std::uint32_t symbol = ELF64_R_SYM(r.r_info);
      if (symbol == 0 || !IsSlotRelocation(ELF64_R_TYPE(r.r_info))) continue;
      const Import* import = FindImport(t.names + t.symbols[symbol].st_name);
      if (!import) continue;
      all = WriteSlot(object, object.base + r.r_offset, import->wrapper) && all;
    }
  }
  return all;
}

// The engine's exported function that makes big integers, by its name in
// the engine's symbol table.
constexpr const char* kBigIntegerMaker =
    "_ZN2JS6BigInt19createUninitializedEP9JSContextmbN2js2gc11InitialHeapE";

void FindBigIntegerMaker(const LoadedObject& engine) {
  void* maker = dlsym(RTLD_DEFAULT, kBigIntegerMaker);
  Dl_info info;
  void* entry = nullptr;
  if (!maker || !dladdr1(maker, &info, &entry, RTLD_DL_SYMENT)) return;
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  if (!symbol || symbol->st_size == 0 ||
      reinterpret_cast<std::uintptr_t>(info.dli_fbase) != engine.base) {
    return;
  }
  // The unwinder loads on its first use; not inside a request.
  MakerWalk walk;
  _Unwind_Backtrace(&LookForMaker, &walk);
  auto begin = reinterpret_cast<std::uintptr_t>(maker);
  big_integer_maker_end.store(begin + symbol->st_size, std::memory_order_relaxed);
  big_integer_maker_begin.store(begin, std::memory_order_release);
}

bool Install() {
  for (const Import& import : kImports) {
    *import.real = dlsym(RTLD_DEFAULT, import.name);
    if (!*import.real) return false;
  }
  *reinterpret_cast<void**>(&real.usable_size) = dlsym(RTLD_DEFAULT, "malloc_usable_size");
  if (!real.usable_size) return false;
  Search search{reinterpret_cast<std::uintptr_t>(&JS_NewContext), {}};
  dl_iterate_phdr(&FindObject, &search);
  FindBigIntegerMaker(search.found);
  return RedirectImports(search.found);
}

// A match of `re` on `text`, its requests recorded in `recording` (when not
// null).  False when it did not run to a match.
bool Match(JSContext* cx, JS::HandleObject re, JS::HandleString text, SiteRecording* recording) {
  CallThread& thread = ThisCallThread();
  JS::RootedValueArray<1> args(cx);
  args[0].setString(text);
  JS::RootedValue matched(cx);
  thread.recording = recording;
  thread.watched_bytes = recording ? 0 : kWatchedBytes;
  bool ran = JS_CallFunctionName(cx, re, "test", args, &matched);
  thread.watched_bytes = kWatchedBytes;
  thread.recording = nullptr;
  if (!ran) JS_ClearPendingException(cx);
  return ran && matched.isTrue();
}

// Keeps the sites that both matches asked from, the longer one for more;
// false when the list of kept sites is full.
bool KeepGrowingSites(const SiteRecording& shorter, const SiteRecording& longer) {
  for (std::size_t i = 0; i < longer.count; ++i) {
    const SiteRecording::Site& site = longer.sites[i];
    std::size_t before = shorter.Largest(site.address);
    if (before == 0 || site.largest <= before) continue;
    if (IsKeptSite(reinterpret_cast<const void*>(site.address))) continue;
    std::size_t count = kept_count.load(std::memory_order_relaxed);
    if (count == kMaxKeptSites) return false;
    kept_sites[count].store(site.address, std::memory_order_relaxed);
    kept_count.store(count + 1, std::memory_order_release);
  }
  return true;
}

// One tier's matches: a capturing group repeated once per character, each
// repetition leaving a backtrack entry, on texts of kShortText and four
// times as many characters (stacks of tens and hundreds of KiB, past what
// the engine keeps at hand).  A few matches of the shorter first compile
// the pattern (and move it up a tier where the engine would), so that the
// recorded ones only run it.
constexpr std::size_t kShortText = 1024;
constexpr int kWarmUpMatches = 4;

void LearnTier(JSContext* cx, const char* pattern, char letter) {
  JS::RootedObject re(cx, JS::NewRegExpObject(cx, pattern, std::strlen(pattern), {}));
  std::string chars(4 * kShortText, letter);
  JS::RootedString shorter(cx, JS_NewStringCopyN(cx, chars.data(), kShortText));
  JS::RootedString longer(cx, JS_NewStringCopyN(cx, chars.data(), chars.size()));
  if (!re || !shorter || !longer) {
    JS_ClearPendingException(cx);
    return;
  }
  for (int i = 0; i < kWarmUpMatches; ++i) Match(cx, re, shorter, nullptr);
  SiteRecording short_run, long_run;
  if (!Match(cx, re, shorter, &short_run) || !Match(cx, re, longer, &long_run)) return;
  KeepGrowingSites(short_run, long_run);
}
#endif

}  // namespace

void SiteRecording::Record(const void* address, std::size_t bytes) {
  auto key = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = 0; i < count; ++i) {
    if (sites[i].address == key) {
      sites[i].largest = std::max(sites[i].largest, bytes);
      return;
    }
  }
  if (count < kMaxSites) sites[count++] = {key, bytes};
}

std::size_t SiteRecording::Largest(std::uintptr_t address) const {
  for (std::size_t i = 0; i < count; ++i) {
    if (sites[i].address == address) return sites[i].largest;
  }
  return 0;
}

std::size_t LearnBacktrackStackSites(JSContext* cx) {
#ifndef VELMORA_SANITIZER_MALLOC
  if (!InstallAllocationGuard()) return 0;
  // The native tier, and the bytecode interpreter the engine starts with
  // (and uses alone where it cannot generate code): each grows its own
  // stack.  The switch is process-wide; no call runs before this ends.
  uint32_t native = 1;
  JS_GetGlobalJitCompilerOption(cx, JSJITCOMPILER_NATIVE_REGEXP_ENABLE, &native);
  LearnTier(cx, "(a)+$", 'a');
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_NATIVE_REGEXP_ENABLE, 0);
  LearnTier(cx, "(b)+$", 'b');
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_NATIVE_REGEXP_ENABLE, native);
#else
  (void)cx;
#endif
  return BacktrackStackSites();
}

bool GuardsBigIntegers() {
#ifndef VELMORA_SANITIZER_MALLOC
  return InstallAllocationGuard() && big_integer_maker_begin.load() != 0;
#else
  return false;
#endif
}

std::size_t BacktrackStackSites() {
#ifndef VELMORA_SANITIZER_MALLOC
  return kept_count.load(std::memory_order_acquire);
#else
  return 0;
#endif
}

bool WriteEngineSlot(void* slot, void* value) {
  auto address = reinterpret_cast<std::uintptr_t>(slot);
  if (address % alignof(void*) != 0) return false;
  Search search{address, {}};
  dl_iterate_phdr(&FindObject, &search);
  const LoadedObject& object = search.found;
  if (!object.base) return false;
  bool read_only_after_relocation = address >= object.relro_begin && address < object.relro_end;
  if (!read_only_after_relocation && !object.writable) return false;
  return WriteSlot(object, address, value);
}

bool InstallAllocationGuard() {
  static bool installed = false;
#ifndef VELMORA_SANITIZER_MALLOC
  static std::once_flag once;
  std::call_once(once, [] { installed = Install(); });
#endif
  return installed;
}

void MarkEngineMalloc(AllocationBudget& budget) {
#ifdef VELMORA_SANITIZER_MALLOC
  budget.malloc_mark = static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  budget.malloc_mark = ThisCallThread().engine_malloc_bytes;
  budget.helper_mark = helper_freed.load(std::memory_order_relaxed);
#endif
}

std::size_t EngineMallocGrowth(const AllocationBudget& budget) {
#ifdef VELMORA_SANITIZER_MALLOC
  std::int64_t growth =
      static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes()) - budget.malloc_mark;
#else
  std::int64_t growth = ThisCallThread().engine_malloc_bytes - budget.malloc_mark -
                        (helper_freed.load(std::memory_order_relaxed) - budget.helper_mark);
#endif
  return growth > 0 ? static_cast<std::size_t>(growth) : 0;
}

}  // namespace velmora::js
