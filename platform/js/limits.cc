#include "platform/js/limits.h"

#include <algorithm>
#include <string>

#include "platform/js/limit_errors.h"

namespace velmora::js {
namespace {

thread_local ActiveLimits* active = nullptr;

std::string MiB(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

ActiveLimits::ActiveLimits(const Limits& limits) : limits_(limits), outer_(active) {
  active = this;
}

ActiveLimits::~ActiveLimits() { active = outer_; }

const Limits& CurrentLimits() {
  static const Limits defaults;
  return active ? active->limits() : defaults;
}

bool ChargeHostBytes(JSContext* cx, std::size_t bytes) {
  const Limits& limits = CurrentLimits();
  std::size_t used = active ? active->host_bytes_ : 0;
  if (bytes > limits.heap_bytes - std::min(used, limits.heap_bytes)) {
    return ReportHeapLimit(cx, bytes);
  }
  if (active) active->host_bytes_ += bytes;
  return true;
}

void ReleaseHostBytes(std::size_t bytes) {
  if (active) active->host_bytes_ -= std::min(bytes, active->host_bytes_);
}

bool ReportHeapLimit(JSContext* cx, std::size_t bytes) {
  return ThrowLimitError(cx, Limit::kHeap, JSEXN_ERR,
                         "heap limit of " + MiB(CurrentLimits().heap_bytes) + " reached (" +
                             std::to_string(bytes) + " more bytes were asked for)");
}

}  // namespace velmora::js
