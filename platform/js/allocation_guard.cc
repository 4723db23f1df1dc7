#include "platform/js/allocation_guard.h"

#include <cerrno>
#include <cstdint>
#include <mutex>

#include <js/HeapAPI.h>
#include <jsapi.h>
#include <link.h>
#include <malloc.h>

#include "platform/js/call_context.h"

#ifdef VELMORA_SANITIZER_MALLOC
// From the sanitizer runtime's allocator interface (GCC ships no header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace velmora::js {
namespace {

// Where the engine's executable code lies.
std::atomic<std::uintptr_t> engine_begin{0};
std::atomic<std::uintptr_t> engine_end{0};

int FindCodeSegment(dl_phdr_info* info, std::size_t, void* data) {
  // The main program is never taken for the engine (the address of an
  // engine function may resolve to a stub there): its requests must pass.
  if (!info->dlpi_name || !info->dlpi_name[0]) return 0;
  auto target = reinterpret_cast<std::uintptr_t>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    std::uintptr_t end = begin + segment.p_memsz;
    if (target >= begin && target < end) {
      engine_begin.store(begin, std::memory_order_relaxed);
      engine_end.store(end, std::memory_order_relaxed);
      return 1;
    }
  }
  return 0;
}

bool FromEngine(const void* return_address) {
  auto address = reinterpret_cast<std::uintptr_t>(return_address);
  return address >= engine_begin.load(std::memory_order_relaxed) &&
         address < engine_end.load(std::memory_order_relaxed);
}

}  // namespace

void LocateEngineCode() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto known = reinterpret_cast<void*>(&JS_NewContext);
    dl_iterate_phdr(&FindCodeSegment, known);
  });
}

std::size_t MallocInUse() {
#ifdef VELMORA_SANITIZER_MALLOC
  // glibc's counters stay at zero when another allocator serves malloc.
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

namespace detail {

// Whether a request for `bytes` more, made from `return_address`, must be
// refused.  Only reached for requests of kWatchedBytes or more.
bool RefuseAllocation(std::size_t bytes, const void* return_address) {
  CallContext* call = ThisCallThread().top;
  if (!call || !call->budget.exceeded || !FromEngine(return_address)) return false;
  AllocationBudget* budget = &call->budget;
  // A collection has nowhere to report a failure.
  if (JS::RuntimeHeapIsBusy()) return false;
  std::size_t in_use = MallocInUse();
  std::size_t growth = in_use > budget->malloc_baseline ? in_use - budget->malloc_baseline : 0;
  if (growth + budget->gc_growth + bytes <= budget->heap_bytes) return false;
  if (budget->exceeded) budget->exceeded->store(true);
  return true;
}

}  // namespace detail
}  // namespace velmora::js

#ifndef VELMORA_SANITIZER_MALLOC
// The process's malloc, calloc and realloc, in front of glibc's own (which
// the rest of glibc, free included, keeps using).
extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t bytes);

void* malloc(std::size_t bytes) noexcept {
  if (bytes >= velmora::js::kWatchedBytes &&
      velmora::js::detail::RefuseAllocation(bytes, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(bytes);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (!__builtin_mul_overflow(count, size, &bytes) && bytes >= velmora::js::kWatchedBytes &&
      velmora::js::detail::RefuseAllocation(bytes, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t bytes) noexcept {
  if (bytes >= velmora::js::kWatchedBytes) {
    std::size_t held = block ? malloc_usable_size(block) : 0;
    if (bytes > held &&
        velmora::js::detail::RefuseAllocation(bytes - held, __builtin_return_address(0))) {
      errno = ENOMEM;
      return nullptr;
    }
  }
  return __libc_realloc(block, bytes);
}
}  // extern "C"
#endif
