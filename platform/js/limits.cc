/*
 * Counts host bytes on the thread's top call and turns a refused charge into a heap-limit error;
 * with no call running, the default limits apply and no count is kept.
 */
#include "platform/js/limits.h"

#include <algorithm>
#include <string>

#include "platform/js/call_context.h"
#include "platform/js/limit_errors.h"

namespace velmora::js {
namespace {

std::string MiB(std::size_t bytes) {
  // Exact multiples only, so nothing is rounded: 268435456 gives 256 MiB, 1572864 stays in bytes.
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

const Limits& CurrentLimits() {
  static const Limits defaults;
  CallContext* call = ThisCallThread().top;
  return call ? call->limits : defaults;
}

bool ChargeHostBytes(JSContext* cx, std::size_t bytes) {
  static const CallContext outside_calls;  // the default limits, nothing charged
  CallThread& thread = ThisCallThread();
  const CallContext& call = thread.top ? *thread.top : outside_calls;
  // Asked before the addition below, so a refusal leaves host_bytes as it was.
  if (!thread.Policy().AllowHostBytes(call, bytes)) return ReportHeapLimit(cx, bytes);
  if (thread.top) thread.top->host_bytes += bytes;
  return true;
}

void ReleaseHostBytes(std::size_t bytes) {
  CallContext* call = ThisCallThread().top;
  // The count is unsigned: releasing 50 with 30 charged takes off 30 and leaves 0 instead of
  // wrapping.
  if (call) call->host_bytes -= std::min(bytes, call->host_bytes);
}

bool ReportHeapLimit(JSContext* cx, std::size_t bytes) {
  return ThrowLimitError(cx, Limit::kHeap, JSEXN_ERR,
                         "heap limit of " + MiB(CurrentLimits().heap_bytes) + " reached (" +
                             std::to_string(bytes) + " more bytes were asked for)");
}

}  // namespace velmora::js
