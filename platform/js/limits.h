// The limits a script call runs under, and the host memory charged to them.
//
// The engine enforces time and its own heap; the host side of a call (the
// lists and strings a script writes into caller records) is bounded here,
// before anything is allocated: a script's straight-line code reaches no
// point where the engine could stop it, so a check after the fact would
// come too late.
#pragma once

#include <chrono>
#include <cstddef>

#include <jsapi.h>

namespace velmora::js {

struct Limits {
  // Wall time a call may use; zero or less switches the limit off.
  std::chrono::milliseconds time{1000};
  // Largest engine heap during the call, in bytes.  Host memory the script
  // makes the host hold (list elements, strings) counts against it too, all
  // lists and strings of the call together.
  std::size_t heap_bytes = std::size_t{256} << 20;
  // Most elements a host list may hold after a script's writes.
  std::size_t list_length = std::size_t{1} << 16;
};

// The limits of the call running on this thread (the defaults when none is;
// call_context.h).
const Limits& CurrentLimits();

// Charges `bytes` of new host memory to the running call.  False, with the
// heap-limit error raised in `cx`, when the thread's limit policy refuses it
// (by default: when the call's total would pass its heap limit); nothing is
// charged then.
bool ChargeHostBytes(JSContext* cx, std::size_t bytes);

// Gives back host memory the call's script had made the host hold (a list or
// string it replaced); never below zero.
void ReleaseHostBytes(std::size_t bytes);

// Raises the engine's heap-limit error in `cx` for a host allocation of
// `bytes`; returns false as a failed native would.
bool ReportHeapLimit(JSContext* cx, std::size_t bytes);

}  // namespace velmora::js
