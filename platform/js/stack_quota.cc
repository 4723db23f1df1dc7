/*
 * Takes the calling thread's stack bounds from pthreads and turns the room below the current frame
 * into a script quota.
 */
#include "platform/js/stack_quota.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

namespace velmora::js {

std::size_t NativeStackQuotaFor(std::size_t usable) {
  usable = std::min(usable, kMaxScriptStack);
  // With 100 KiB usable, the quarter (25 KiB) is raised to 32 KiB, leaving 68 KiB.
  std::size_t margin = std::clamp(usable / 4, std::size_t{32} << 10, std::size_t{256} << 10);
  // Only reached at 32 KiB or less, where subtracting would give zero or wrap around.
  if (usable <= margin) return usable / 2;
  return usable - margin;
}

std::size_t NativeStackQuota() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !low) return 0;
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  auto bottom = reinterpret_cast<std::uintptr_t>(low);
  if (here <= bottom) return 0;
  return NativeStackQuotaFor(here - bottom);
}

}  // namespace velmora::js
