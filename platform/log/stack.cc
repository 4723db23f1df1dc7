#include "platform/log/stack.h"

#include <string_view>

#include <boost/stacktrace.hpp>

namespace velmora::log {
namespace {

// This file's path minus "platform/log/stack.cc" is the source root.
std::string SourceRoot() {
  std::string_view self = __FILE__;
  std::string_view tail = "platform/log/stack.cc";
  if (self.size() >= tail.size() && self.substr(self.size() - tail.size()) == tail) {
    self.remove_suffix(tail.size());
  }
  return std::string(self);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

StackFilter StackFilter::Platform() { return StackFilter{{SourceRoot() + "platform/"}}; }

bool StackFilter::Keeps(const Frame& frame) const {
  // Frames without an absolute source path come from system libraries built
  // elsewhere (libc reports "../csu/..."); /usr/ holds system headers.
  if (!StartsWith(frame.file, "/") || StartsWith(frame.file, "/usr/")) return false;
  for (const std::string& prefix : skip_prefixes) {
    if (StartsWith(frame.file, prefix)) return false;
  }
  return true;
}

std::vector<Frame> CaptureStack(const StackFilter& filter, size_t max_frames) {
  // Room for the frames that the filter drops.
  boost::stacktrace::stacktrace trace(1, max_frames + 64);
  std::vector<Frame> frames;
  for (const boost::stacktrace::frame& f : trace) {
    if (frames.size() == max_frames) break;
    Frame frame{f.name(), f.source_file(), static_cast<unsigned>(f.source_line())};
    if (filter.Keeps(frame)) frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace velmora::log
