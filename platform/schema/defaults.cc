/*
 * Turns a field's default setting into the SQL text of a DEFAULT clause, and separately recognises
 * plain SQL type names. RenderDefault sends null and settings holding both parentheses straight to
 * Verbatim, then goes by value kind: numbers, booleans, strings and times are read and written
 * anew. What a number or boolean reader cannot take falls back to Verbatim, whose pattern decides
 * whether text may pass as written. The time helpers read from the front, each starting where the
 * last one stopped, and leftover text means refusal.
 */
#include "platform/schema/defaults.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <regex>

#include "platform/schema/quote.h"
#include "platform/schema/text.h"

namespace velmora::schema {
namespace {

using text::Lower;
using text::TrimAll;

// A literal among a call's arguments may not be followed by another quote:
// otherwise a run of quotes could be split into literals in exponentially
// many ways, and a failing match took minutes on forty quotes.
bool IsVerbatimValue(std::string_view text) {
  // Four shapes pass, with blanks around them: null, a decimal number, a quoted literal with an
  // optional cast, and a call. The call needs a name before its parenthesis, so nextval('s')
  // passes and (select 1) does not; outside a literal its arguments admit no semicolon, minus sign
  // or inner parenthesis.
  static const std::regex kValue(
      R"(^\s*(null|-?[0-9]+(\.[0-9]+)?|'([^']|'')*'(::[A-Za-z_][A-Za-z0-9_]*(\[\])?)?|[A-Za-z_][A-Za-z0-9_.]*\(([A-Za-z0-9_ ,.]|'([^']|'')*'(?!'))*\))\s*$)",
      std::regex::icase);
  return std::regex_match(text.begin(), text.end(), kValue);
}

Result<std::string> Verbatim(std::string_view setting) {
  if (!IsVerbatimValue(setting))
    return {"", Error("default \"" + std::string(setting) + "\" is not a single SQL value")};
  return {std::string(setting), Error()};
}

// A lenient reading of a date and/or a time of day: "0", "8:30",
// "08:30:15.25", "2025-06-01", "2025/06/01 08:30:00", "2025-06-01T08:30:00".
struct LooseTime {
  bool has_date = false;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::string fraction;  // digits after the decimal point, without trailing zeros
};

// Without a leading digit it returns false and leaves both `s` and `out` alone. Callers ask for 2
// or 4 digits at most, so from_chars cannot overflow an int.
bool ReadInt(std::string_view& s, int max_digits, int& out) {
  size_t n = 0;
  while (n < s.size() && n < static_cast<size_t>(max_digits) &&
         std::isdigit(static_cast<unsigned char>(s[n])))
    ++n;
  if (n == 0) return false;
  std::from_chars(s.data(), s.data() + n, out);
  s.remove_prefix(n);
  return true;
}

// Minutes, seconds and fraction are optional, but each needs the part before it: "8" is 08:00:00,
// while "8:" is refused because digits must follow a colon.
bool ReadTimeOfDay(std::string_view s, LooseTime& t) {
  if (!ReadInt(s, 2, t.hour) || t.hour > 23) return false;
  if (!s.empty() && s.front() == ':') {
    s.remove_prefix(1);
    if (!ReadInt(s, 2, t.minute) || t.minute > 59) return false;
    if (!s.empty() && s.front() == ':') {
      s.remove_prefix(1);
      if (!ReadInt(s, 2, t.second) || t.second > 60) return false;
      if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        size_t n = 0;
        while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
        if (n == 0) return false;
        t.fraction = std::string(s.substr(0, n));
        while (!t.fraction.empty() && t.fraction.back() == '0') t.fraction.pop_back();
        s.remove_prefix(n);
      }
    }
  }
  return s.empty();
}

bool ReadLooseTime(std::string_view s, LooseTime& t) {
  s = text::Trim(s);
  if (s.size() >= 10 && (s[4] == '-' || s[4] == '/') && s[7] == s[4]) {
    std::string_view d = s.substr(0, 10);
    int y, m, dd;
    // The separator test after each number forces full width: in "2025-6--01" the month stops at
    // one digit and the day then starts on a dash, which ReadInt refuses.
    if (!ReadInt(d, 4, y) || d.front() != s[4]) return false;
    d.remove_prefix(1);
    if (!ReadInt(d, 2, m) || d.front() != s[4]) return false;
    d.remove_prefix(1);
    if (!ReadInt(d, 2, dd) || !d.empty() || m < 1 || m > 12 || dd < 1 || dd > 31) return false;
    t.has_date = true;
    t.year = y, t.month = m, t.day = dd;
    s.remove_prefix(10);
    if (s.empty()) return true;
    if (s.front() != ' ' && s.front() != 'T') return false;
    s.remove_prefix(1);
  }
  return ReadTimeOfDay(s, t);
}

Result<std::string> RenderTimeDefault(std::string_view setting, TimePoint now) {
  LooseTime t;
  if (!ReadLooseTime(setting, t))
    return {"", Error("default \"" + std::string(setting) + "\" is not a date or time")};
  // The clock matters just for a bare time of day. localtime_r applies the process's zone, and tm
  // counts years from 1900 and months from 0.
  if (!t.has_date) {
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    t.year = local.tm_year + 1900, t.month = local.tm_mon + 1, t.day = local.tm_mday;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string text = buf;
  if (!t.fraction.empty()) text += "." + t.fraction;
  return {QuoteText(text), Error()};
}

}  // namespace

bool IsPlainSqlType(std::string_view text) {
  static const std::regex kType(
      R"(^([A-Za-z][A-Za-z0-9_]*)((?: +[A-Za-z]+)*)(\([0-9]+( *, *[0-9]+)?\))?( *\[\])*$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, kType)) return false;
  // Only the words of multi-word type names may follow the first word, so a
  // type cannot carry other clauses of a column definition.
  static const std::regex kTypeWord("^(precision|varying|with|without|time|zone)$",
                                    std::regex::icase);
  // In "character varying(64)" the second group is " varying", which is checked word by word; for
  // "jsonb" it is empty and the loop does not run.
  std::string rest = m[2].str();
  size_t pos = 0;
  while ((pos = rest.find_first_not_of(' ', pos)) != std::string::npos) {
    size_t end = rest.find(' ', pos);
    std::string word = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!std::regex_match(word, kTypeWord)) return false;
    pos = end;
  }
  return true;
}

Result<std::string> RenderDefault(const ValueType& type, std::string_view setting, TimePoint now) {
  const bool parenthesised =
      setting.find('(') != std::string_view::npos && setting.find(')') != std::string_view::npos;
  // This test comes before the kind, so a string default of now() stays a call instead of becoming
  // quoted text.
  if (parenthesised || Lower(setting) == "null") return Verbatim(setting);
  switch (type.kind) {
    case Kind::kInt:
    case Kind::kUint: {
      long long n = 0;
      auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), n);
      // Reading must reach the end: "1; DROP TABLE x" stops after the 1 and goes to Verbatim,
      // which refuses it. A number too large for long long goes there too and keeps its digits.
      if (ec == std::errc() && end == setting.data() + setting.size())
        return {std::to_string(n), Error()};
      return Verbatim(setting);
    }
    case Kind::kFloat: {
      double d = 0;
      auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), d);
      // "nan" and "inf" parse too, but written bare PostgreSQL would take
      // them for column names; they fall to the verbatim rule like any word.
      if (ec == std::errc() && end == setting.data() + setting.size() && std::isfinite(d))
        return {ShortestFloat(d), Error()};
      return Verbatim(setting);
    }
    case Kind::kBool: {
      const std::string v = Lower(setting);
      if (v == "true" || v == "1") return {"true", Error()};
      if (v == "false" || v == "0") return {"false", Error()};
      return Verbatim(setting);
    }
    case Kind::kString:
      return {QuoteText(TrimAll(TrimAll(setting, '\''), '"')), Error()};
    case Kind::kTime:
      return RenderTimeDefault(setting, now);
    case Kind::kList:
    case Kind::kObject:
    case Kind::kRelation:
      return Verbatim(setting);
  }
  return Verbatim(setting);
}

}  // namespace velmora::schema
