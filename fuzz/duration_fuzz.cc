// Durations as text ("1m30s", "0.25", a number of any length).
//
// Input: the text, as is.  Properties: parsing never throws or crashes; a
// refused text has one of the two fixed wordings and quotes at most a short
// prefix of the text; an accepted one is between zero and the largest
// duration, and only "0"-like texts read as zero.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/cron/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velmora::cron::ParseDuration(text);
  const std::string shown(text.substr(0, 200));
  if (parsed.err) {
    const std::string& message = parsed.err.message();
    FUZZ_CHECK(parsed.err.is(velmora::ErrorKind::kInvalidInput), message);
    FUZZ_CHECK(message.starts_with("invalid duration \"") ||
                   (message.starts_with("duration \"") &&
                    message.ends_with("does not fit: at most 1e18 nanoseconds")),
               message);
    FUZZ_CHECK(message.size() < 200, message);
    return 0;
  }
  const int64_t ms = parsed.value.count();
  FUZZ_CHECK(ms >= 0 && ms <= static_cast<int64_t>(velmora::cron::kMaxDurationNanos / 1e6), shown);
  if (ms == 0) FUZZ_CHECK(text.find_first_of("123456789") == std::string_view::npos, shown);
  return 0;
}
