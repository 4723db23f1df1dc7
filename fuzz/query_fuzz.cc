// The `extra` query-string reader.
//
// Properties: every key it gives is non-empty, unique, holds no blank or
// dot and does not begin with "["; a malformed escape is the only error.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/zovi/zovidb/query.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view query(reinterpret_cast<const char*>(data), size);
  auto parsed = velmora::zovidb::ParseQuery(query);
  if (parsed.err) {
    const std::string& message = parsed.err.message();
    FUZZ_CHECK(message.starts_with("invalid URL escape in \""), message);
    return 0;
  }
  std::set<std::string> keys;
  for (const auto& [key, value] : parsed.value) {
    FUZZ_CHECK(!key.empty() && key.front() != '[', key);
    FUZZ_CHECK(key.find_first_of(" .") == std::string::npos, key);
    FUZZ_CHECK(keys.insert(key).second, key);
  }
  return 0;
}
