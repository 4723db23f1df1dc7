#include "platform/js/allocation_guard.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <js/HeapAPI.h>
#include <jsapi.h>
#include <link.h>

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

// Whether a request for `bytes` more must be refused.  Only reached for
// requests of kWatchedBytes or more while a call runs.
bool Refuse(CallContext* call, std::size_t bytes) {
  AllocationBudget& budget = call->budget;
  if (!budget.exceeded) return false;
  // A collection has nowhere to report a failure.
  if (JS::RuntimeHeapIsBusy()) return false;
  std::size_t held = EngineMallocGrowth(budget) + budget.gc_growth + call->host_bytes;
  if (held + bytes <= budget.heap_bytes) return false;
  budget.exceeded->store(true);
  return true;
}

void Count(CallThread& thread, void* block) {
  if (block) thread.engine_malloc_bytes += static_cast<std::int64_t>(real.usable_size(block));
}

void* Malloc(std::size_t bytes) {
  CallThread& thread = ThisCallThread();
  if (!thread.top) return real.malloc(bytes);
  if (bytes >= kWatchedBytes && Refuse(thread.top, bytes)) {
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
  if (!__builtin_mul_overflow(count, size, &bytes) && bytes >= kWatchedBytes &&
      Refuse(thread.top, bytes)) {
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
  if (bytes >= kWatchedBytes && static_cast<std::int64_t>(bytes) > held &&
      Refuse(thread.top, bytes - static_cast<std::size_t>(held))) {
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
  if (bytes >= kWatchedBytes && Refuse(thread.top, bytes)) {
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
  if (bytes >= kWatchedBytes && Refuse(thread.top, bytes)) return ENOMEM;
  int status = real.posix_memalign(out, alignment, bytes);
  if (status == 0) Count(thread, *out);
  return status;
}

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

// The engine library as loaded: its tables, and the part that is made
// read-only after relocation.
struct LoadedObject {
  std::uintptr_t base = 0;
  const ElfW(Dyn) * dynamic = nullptr;
  std::uintptr_t relro_begin = 0;
  std::uintptr_t relro_end = 0;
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

bool Install() {
  for (const Import& import : kImports) {
    *import.real = dlsym(RTLD_DEFAULT, import.name);
    if (!*import.real) return false;
  }
  *reinterpret_cast<void**>(&real.usable_size) = dlsym(RTLD_DEFAULT, "malloc_usable_size");
  if (!real.usable_size) return false;
  Search search{reinterpret_cast<std::uintptr_t>(&JS_NewContext), {}};
  dl_iterate_phdr(&FindObject, &search);
  return RedirectImports(search.found);
}
#endif

}  // namespace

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
