// Capturing the call stack for error lines.
//
// Frames of the logging facility and of the rest of the platform layer
// (sources under platform/ of this tree) are left out, as are frames without
// an absolute source path and frames of system code (/usr/...): what remains is
// the application's own call path, innermost first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/log/line.h"

namespace velmora::log {

inline constexpr size_t kMaxStackFrames = 1000;

// Source-path prefixes whose frames are left out of logged stacks.
struct StackFilter {
  std::vector<std::string> skip_prefixes;

  // The platform layer of this source tree: "<source root>/platform/".
  static StackFilter Platform();
  bool Keeps(const Frame& frame) const;
};

// The current thread's call stack, innermost first, filtered, at most
// `max_frames` frames.  Needs debug information for names, files and lines.
std::vector<Frame> CaptureStack(const StackFilter& filter, size_t max_frames = kMaxStackFrames);

}  // namespace velmora::log
