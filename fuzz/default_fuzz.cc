// The rendering of a field's `default` setting, and the plain-type test.
//
// The first byte picks the field's value kind (see kKinds); the rest is the
// setting.  Properties: what renders is one SQL value, so it cannot end the
// DEFAULT clause it is written in: outside quoted literals there is no ";",
// no comment, no unbalanced quote or parenthesis; a setting that reads as
// a number renders as a finite number.  A text the plain-type test accepts
// holds only the characters of a type name.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/schema/defaults.h"

namespace {

using velmora::schema::Kind;

struct KindByte {
  char byte;
  Kind kind;
};

constexpr KindByte kKinds[] = {
    {'b', Kind::kBool},   {'i', Kind::kInt},  {'u', Kind::kUint}, {'f', Kind::kFloat},
    {'s', Kind::kString}, {'t', Kind::kTime}, {'l', Kind::kList}, {'o', Kind::kObject},
};

Kind PickKind(uint8_t byte) {
  for (const KindByte& k : kKinds) {
    if (k.byte == static_cast<char>(byte)) return k.kind;
  }
  return kKinds[byte % std::size(kKinds)].kind;
}

// True when `sql` cannot leave the clause it stands in.
bool StaysOneValue(std::string_view sql) {
  bool quoted = false;
  int depth = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quoted) {
      if (c == '\'') quoted = i + 1 < sql.size() && sql[i + 1] == '\'' ? (++i, true) : false;
      continue;
    }
    std::string_view rest = sql.substr(i);
    if (c == ';' || c == '"' || rest.starts_with("--") || rest.starts_with("/*")) return false;
    if (c == '\'') quoted = true;
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) return false;
  }
  return !quoted && depth == 0;
}

bool ReadsAsNumber(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string text(s);
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  velmora::schema::ValueType type{PickKind(data[0]), 64, false};
  std::string_view setting(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000);

  auto rendered = velmora::schema::RenderDefault(type, setting, now);
  if (!rendered.err) {
    FUZZ_CHECK(StaysOneValue(rendered.value), rendered.value);
    double number = 0;
    if (type.kind == Kind::kFloat && ReadsAsNumber(setting, number)) {
      double back = 0;
      FUZZ_CHECK(ReadsAsNumber(rendered.value, back) && std::isfinite(back), rendered.value);
    }
  }

  if (velmora::schema::IsPlainSqlType(setting)) {
    FUZZ_CHECK(setting.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789_ (),[]") == std::string_view::npos,
               setting);
  }
  return 0;
}
