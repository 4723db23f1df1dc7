/*
 * Turns declared field names into snake_case column names and builds index names of bounded length
 * from them. A column name takes two passes: known initialisms are first reduced to one leading
 * capital, then the capitals that remain decide where underscores go. An index name uses the same
 * column derivation before its dots are replaced and its length is cut.
 */
#include "platform/schema/naming.h"

#include <array>
#include <cstdio>

#include <openssl/sha.h>

#include "common/utils/utf8.h"

namespace velmora::schema {
namespace {

// Earlier entries win where several start at the same position: "UID"
// before "UI", "HTTP" before "HTTPS".
constexpr std::array<std::string_view, 33> kInitialisms = {
    "API", "ASCII", "CPU", "CSS",  "DNS", "EOF", "GUID", "HTML", "HTTP", "HTTPS", "ID",
    "IP",  "JSON",  "LHS", "QPS",  "RAM", "RHS", "RPC",  "SLA",  "SMTP", "SSH",   "TLS",
    "TTL", "UID",   "UI",  "UUID", "URI", "URL", "UTF8", "VM",   "XML",  "XSRF",  "XSS"};

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return IsUpper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string CapitaliseInitialisms(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    std::string_view hit;
    for (std::string_view word : kInitialisms) {
      if (name.substr(i, word.size()) == word) {
        hit = word;
        break;
      }
    }
    if (hit.empty()) {
      out += name[i++];
      continue;
    }
    out += hit[0];
    for (size_t k = 1; k < hit.size(); ++k) out += Lower(hit[k]);
    i += hit.size();
  }
  return out;
}

}  // namespace

std::string ColumnName(std::string_view field_name) {
  const std::string v = CapitaliseInitialisms(field_name);
  if (v.empty()) return v;
  std::string out;
  // The last character has no successor to look at, so it is handled after the loop; on an empty
  // name this subtraction would wrap, hence the return above.
  const size_t last = v.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    const char c = v[i];
    if (!IsUpper(c)) {
      out += c;
      continue;
    }
    const bool prev_upper = i > 0 && IsUpper(v[i - 1]);
    const bool next_upper_or_digit = IsUpper(v[i + 1]) || IsDigit(v[i + 1]);
    // In "CDKCode" the D and K continue a run, while the second C, followed by a small letter,
    // opens a new word: "cdk_code".
    const bool keeps_run = prev_upper && next_upper_or_digit;
    const bool beside_underscore = (i > 0 && v[i - 1] == '_') || v[i + 1] == '_';
    if (i > 0 && !keeps_run && !beside_underscore) out += '_';
    out += Lower(c);
  }
  if (IsUpper(v[last]) && last > 0 && !IsUpper(v[last - 1])) out += '_';
  out += Lower(v[last]);
  return out;
}

std::string ShortenIdentifier(std::string name) {
  if (utf8::Length(name) <= kMaxIdentifier) return name;
  unsigned char digest[SHA_DIGEST_LENGTH];
  // Hashing the whole name lets two long names differ even when they share their first 56
  // characters.
  SHA1(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return name.substr(0, utf8::OffsetOfChars(name, kMaxIdentifier - 8)) + hex;
}

std::string DefaultIndexName(std::string_view table, std::string_view field_name) {
  std::string name = "idx_" + std::string(table) + "_" + ColumnName(field_name);
  // Done before shortening, so the digest covers the name with its dots already replaced.
  for (char& c : name)
    if (c == '.') c = '_';
  return ShortenIdentifier(std::move(name));
}

}  // namespace velmora::schema
