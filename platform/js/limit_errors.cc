/*
 * Packs a limit and an exception type into one error number, so the limit can be read back by
 * arithmetic alone. ThrowLimitError encodes the pair, the engine looks the number up through
 * LimitFormat, and LimitOfReport decodes it.
 */
#include "platform/js/limit_errors.h"

#include <array>

#include <js/friend/ErrorMessages.h>

namespace velmora::js {
namespace {

// A Limit valued above kSize would get a number past the table, which LimitOfReport reads as
// kNone.
constexpr unsigned kLimits = static_cast<unsigned>(Limit::kSize) + 1;
// Past every number of the engine's own messages.
constexpr unsigned kFirstNumber = JSErr_Limit + 1000;
constexpr unsigned kNumbers = kLimits * JSEXN_LIMIT;

unsigned NumberOf(Limit limit, JSExnType type) {
  return kFirstNumber + static_cast<unsigned>(limit) * JSEXN_LIMIT + static_cast<unsigned>(type);
}

// One format per limit and exception type; the whole message is its one
// argument.
const JSErrorFormatString* LimitFormat(void*, unsigned number) {
  // Static because the engine is handed pointers into the table.
  static const auto formats = [] {
    std::array<JSErrorFormatString, kNumbers> all{};
    for (unsigned i = 0; i < kNumbers; ++i)
      all[i] = {"JSMSG_LIMIT_REACHED", "{0}", 1, static_cast<int16_t>(i % JSEXN_LIMIT)};
    return all;
  }();
  if (number < kFirstNumber || number >= kFirstNumber + kNumbers) return nullptr;
  return &formats[number - kFirstNumber];
}

}  // namespace

bool ThrowLimitError(JSContext* cx, Limit limit, JSExnType type, const std::string& message) {
  JS_ReportErrorNumberUTF8(cx, LimitFormat, nullptr, NumberOf(limit, type), message.c_str());
  return false;
}

Limit LimitOfReport(const JSErrorReport& report) {
  unsigned number = report.errorNumber;
  if (number < kFirstNumber || number >= kFirstNumber + kNumbers) return Limit::kNone;
  // Division drops the type: limit 2 with type 3 sits at offset 2 * JSEXN_LIMIT + 3 and gives 2.
  return static_cast<Limit>((number - kFirstNumber) / JSEXN_LIMIT);
}

}  // namespace velmora::js
