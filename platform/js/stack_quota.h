// How much native stack scripts may use on the calling thread.
//
// The engine counts its stack quota down from the top of the thread's
// stack and raises "too much recursion" when a script would go past it.
// The quota is computed from the thread's real stack: its lowest usable
// address (below it lies the guard page) and the stack pointer of the caller,
// which lies below the engine's idea of the top.  A margin stays free for
// host code and the engine's own work past its checks; it is a quarter of
// the stack, between 32 KiB and 256 KiB.  A stack without a usable bound
// (`ulimit -s unlimited` on the main thread) is used for at most 8 MiB, so
// recursion ends quickly there too and leaves little stack resident.
#pragma once

#include <cstddef>

namespace velmora::js {

inline constexpr std::size_t kMaxScriptStack = std::size_t{8} << 20;

// The quota for the calling thread, in bytes; zero when the thread's stack
// cannot be read (the engine then applies no limit of its own).
std::size_t NativeStackQuota();

// The same from given figures: `usable` bytes lie between the caller's
// stack pointer and the lowest usable address.
std::size_t NativeStackQuotaFor(std::size_t usable);

}  // namespace velmora::js
