/*
 * Converts column values between their database text, JSON and C++ forms. Both time readers go
 * through ParseTimestamp() and differ only in the character between date and time; both writers
 * use Split() and Fraction(), the JSON one in the process's local zone, the SQL one in UTC. Floats
 * are written with the fewest digits that read back to the same value. ParseIntList() reads
 * integer lists by the column's form and tries a quick scan before the general JSON reader.
 */
#include "platform/schema/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/schema/text.h"

namespace velmora::schema {
namespace {

using text::Lower;

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, so a leap day falls at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
  // 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads from the front of s. A failed read leaves s as it was, so a caller can try something else
// at the same place.
struct Cursor {
  std::string_view s;
  bool Int(int digits, int& out) {
    if (s.size() < static_cast<size_t>(digits)) return false;
    out = 0;
    for (int i = 0; i < digits; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      out = out * 10 + (s[i] - '0');
    }
    s.remove_prefix(digits);
    return true;
  }
  bool Char(char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  }
};

// "YYYY-MM-DD<sep>HH:MM:SS[.fff][offset]" where offset is Z, +HH, +HH:MM or
// +HHMM.  Shared by the JSON and the SQL readers.
Result<TimePoint> ParseTimestamp(std::string_view text, char date_time_sep) {
  Cursor c{text};
  int y, mo, d, h, mi, se;
  auto bad = [&] {
    return Result<TimePoint>{TimePoint{}, Error("invalid time \"" + std::string(text) + "\"")};
  };
  if (!c.Int(4, y) || !c.Char('-') || !c.Int(2, mo) || !c.Char('-') || !c.Int(2, d)) return bad();
  if (!c.Char(date_time_sep) || !c.Int(2, h) || !c.Char(':') || !c.Int(2, mi) || !c.Char(':') ||
      !c.Int(2, se))
    return bad();
  int64_t nanos = 0;
  if (c.Char('.')) {
    int digits = 0;
    while (!c.s.empty() && std::isdigit(static_cast<unsigned char>(c.s.front()))) {
      // Digits after the ninth are read but dropped. The loop below fills up shorter fractions:
      // ".5" becomes 500000000.
      if (digits < 9) nanos = nanos * 10 + (c.s.front() - '0'), ++digits;
      c.s.remove_prefix(1);
    }
    if (digits == 0) return bad();
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int offset_minutes = 0;
  // A text that ends here has no offset and is taken as UTC.
  if (!c.Char('Z') && !c.Char('z') && !c.s.empty()) {
    int sign = c.s.front() == '-' ? -1 : 1;
    if (!c.Char('+') && !c.Char('-')) return bad();
    int oh = 0, om = 0;
    if (!c.Int(2, oh)) return bad();
    if (c.Char(':')) {
      if (!c.Int(2, om)) return bad();
    } else if (!c.s.empty() && !c.Int(2, om)) {
      return bad();
    }
    offset_minutes = sign * (oh * 60 + om);
  }
  if (!c.s.empty()) return bad();
  // The offset is subtracted to reach UTC: 12:00:00+05:30 has 330 minutes and means 06:30:00.
  int64_t secs = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset_minutes * 60;
  return {TimePoint(duration_cast<TimePoint::duration>(seconds(secs) + nanoseconds(nanos))),
          Error()};
}

std::string Fraction(int64_t nanos) {
  if (nanos == 0) return "";
  char buf[16];
  // The zeros in front carry the place value: 50000000 gives ".050000000" and then ".05".
  std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  std::string f = buf;
  while (f.back() == '0') f.pop_back();
  return f;
}

void Split(TimePoint t, std::time_t& secs, int64_t& nanos) {
  auto total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t s = total / 1000000000, n = total % 1000000000;
  // Division rounds toward zero, so half a second before 1970 gives s 0 and n -500000000; this
  // makes them -1 and 500000000, as a fraction must not be negative.
  if (n < 0) n += 1000000000, --s;
  secs = static_cast<std::time_t>(s);
  nanos = n;
}

}  // namespace

ColumnForm FormOf(std::string_view sql_type) {
  std::string t = Lower(sql_type);
  if (t == "jsonb" || t == "json") return ColumnForm::kJson;
  if (t.ends_with("[]")) return ColumnForm::kArray;
  return ColumnForm::kText;
}

std::string FormatTimeJson(TimePoint t) {
  std::time_t secs;
  int64_t nanos;
  Split(t, secs, nanos);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = buf + Fraction(nanos);
  long off = local.tm_gmtoff;
  if (off == 0) return out + "Z";
  char zone[48];
  // The sign is printed apart, so that an offset of -1800 seconds keeps it: "-00:30".
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                (std::labs(off) % 3600) / 60);
  return out + zone;
}

Result<TimePoint> ParseTimeJson(std::string_view text) { return ParseTimestamp(text, 'T'); }

std::string FormatTimeSql(TimePoint t) {
  std::time_t secs;
  int64_t nanos;
  Split(t, secs, nanos);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
  return buf + Fraction(nanos) + "+00";
}

Result<TimePoint> ParseTimeSql(std::string_view text) { return ParseTimestamp(text, ' '); }

std::string ShortestFloat(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// Kept apart from the double version: 0.1f gives "0.1" here, but would give "0.10000000149011612"
// once widened.
std::string ShortestFloat(float v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

namespace {

template <typename F>
Json ShortestNumber(F v) {
  // Whole numbers below 2^53, where a double holds every integer exactly, are written without a
  // fraction: 3.0 becomes 3.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.007199254740992e15)
    return static_cast<int64_t>(v);
  // The shortest text of the value read back as a double keeps that text
  // when the JSON is written.
  double d = 0;
  std::string text = ShortestFloat(v);
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

}  // namespace

Json ShortestJsonNumber(double v) { return ShortestNumber(v); }
Json ShortestJsonNumber(float v) { return ShortestNumber(v); }

std::string detail::JsonText(const Json& j) {
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

bool JsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A JSON list of integers in the plain form the database and this program
// write ("[1, 2, 3]"), read without building a document.  False for
// anything else (other values, numbers beyond int64_t, leading zeros,
// broken text): the general reader then decides.
bool ReadPlainIntList(std::string_view text, std::vector<int64_t>& out) {
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && JsonBlank(text[i])) ++i;
  };
  skip();
  if (i == text.size() || text[i] != '[') return false;
  ++i;
  skip();
  // The empty list is settled here, since the loop below wants a number after each comma and so
  // refuses "[1,]".
  if (i < text.size() && text[i] == ']') {
    ++i;
    skip();
    return i == text.size();
  }
  while (true) {
    size_t start = i;
    if (i < text.size() && text[i] == '-') ++i;
    size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // Refuses a lone minus sign and "007", but lets "0" and "-0" pass.
    if (i == digits || (text[digits] == '0' && i - digits > 1)) return false;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, n);
    if (ec != std::errc() || end != text.data() + i) return false;
    out.push_back(n);
    skip();
    if (i == text.size()) return false;
    if (text[i] == ']') break;
    if (text[i] != ',') return false;
    ++i;
    skip();
  }
  ++i;
  skip();
  return i == text.size();
}

}  // namespace

Result<std::vector<int64_t>> ParseIntList(const Cell& cell, ColumnForm form) {
  if (!cell) return {std::vector<int64_t>{}, Error()};
  return ParseIntList(std::string_view(*cell), form);
}

Result<std::vector<int64_t>> ParseIntList(const std::string& text, ColumnForm form) {
  return ParseIntList(std::string_view(text), form);
}

Result<std::vector<int64_t>> ParseIntList(std::string_view text, ColumnForm form) {
  std::vector<int64_t> out;
  if (form == ColumnForm::kArray) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
      return {out, Error("invalid array \"" + std::string(text) + "\"")};
    // "{}" leaves nothing and gives an empty list. Elements must be bare digits with an optional
    // minus; a blank, as in "{1, 2}", or NULL is an error.
    text = text.substr(1, text.size() - 2);
    while (!text.empty()) {
      size_t comma = text.find(',');
      std::string_view item = text.substr(0, comma);
      int64_t n = 0;
      auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
      if (ec != std::errc() || end != item.data() + item.size())
        return {out, Error("invalid array element \"" + std::string(item) + "\"")};
      out.push_back(n);
      text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return {out, Error()};
  }
  // Only a plain text column may be empty; for a JSON column an empty text goes on to the readers.
  if (form == ColumnForm::kText && text.empty()) return {out, Error()};
  if (ReadPlainIntList(text, out)) return {out, Error()};
  // The quick scan may have added numbers before it gave up, as for "[1, 2.5]".
  out.clear();
  Result<Json> j = ReadJson(text, kAnyDepth);
  if (j.err || !j.value.is_array())
    return {out, Error("invalid JSON list \"" + std::string(text) + "\"")};
  for (const Json& e : j.value) {
    // Even 1.0 is refused, because the JSON library holds it as a float.
    if (!e.is_number_integer())
      return {out, Error("invalid JSON list \"" + std::string(text) + "\"")};
    out.push_back(e.get<int64_t>());
  }
  return {out, Error()};
}

}  // namespace velmora::schema
