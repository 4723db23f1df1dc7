// The configuration parsers and the content-type detection.
//
// The first byte picks what the rest of the input is fed to (see kModes).
// Properties: a parser returns either a section or an error that starts
// with "line N: " (N counted from 1); every text and key of a section is
// valid UTF-8; a scalar reading never gives a container.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "common/utils/utf8.h"
#include "fuzz/check.h"
#include "platform/config/parse.h"

namespace {

using velmora::config::Format;
using velmora::config::Value;

enum class Mode { kParse, kDetectAndParse, kScalar };

struct ModeByte {
  char byte;
  Mode mode;
  Format format;  // for kParse
};

// Letters, so that seed files read as "T" + a TOML document and so on.
constexpr ModeByte kModes[] = {
    {'T', Mode::kParse, Format::kToml},          {'Y', Mode::kParse, Format::kYaml},
    {'J', Mode::kParse, Format::kJson},          {'I', Mode::kParse, Format::kIni},
    {'X', Mode::kParse, Format::kXml},           {'P', Mode::kParse, Format::kProperties},
    {'?', Mode::kDetectAndParse, Format::kToml}, {'S', Mode::kScalar, Format::kToml},
};

const ModeByte& PickMode(uint8_t byte) {
  for (const ModeByte& m : kModes) {
    if (m.byte == static_cast<char>(byte)) return m;
  }
  return kModes[byte % std::size(kModes)];
}

// Recursion is bounded by the parsers' depth limit.
void CheckUtf8(const Value& v) {
  if (v.is_text()) FUZZ_CHECK(velmora::utf8::IsValid(v.text()), v.text());
  if (v.is_list()) {
    for (const Value& item : v.list()) CheckUtf8(item);
  } else if (v.is_section()) {
    for (const auto& [key, member] : v.section()) {
      FUZZ_CHECK(velmora::utf8::IsValid(key), key);
      CheckUtf8(member);
    }
  }
}

void CheckParsed(const velmora::Result<Value>& parsed, std::string_view content) {
  if (parsed.err) {
    static const std::regex kLinePrefix("^line [1-9][0-9]*: [^]*");
    FUZZ_CHECK(std::regex_match(parsed.err.message(), kLinePrefix), parsed.err.message());
    return;
  }
  FUZZ_CHECK(parsed.value.is_section(), content);
  CheckUtf8(parsed.value);
}

void CheckScalar(const Value& v, std::string_view text) {
  FUZZ_CHECK(!v.is_section() && !v.is_list() && !v.is_null(), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ModeByte& mode = PickMode(data[0]);
  std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (mode.mode) {
    case Mode::kParse:
      CheckParsed(velmora::config::Parse(mode.format, content), content);
      break;
    case Mode::kDetectAndParse:
      CheckParsed(velmora::config::Parse(velmora::config::DetectFormat(content), content), content);
      break;
    case Mode::kScalar:
      CheckScalar(velmora::config::InferScalar(content), content);
      CheckScalar(velmora::config::ScalarFromSource(content), content);
      break;
  }
  return 0;
}
