/*
 * Turns a URL query string into an ordered list of key/value pairs. ParseQuery cuts the string
 * into parts, decodes both halves through PercentDecode and then normalises the key, so escaped
 * blanks and dots are treated like plain ones. The first bad escape ends the parse with no pairs,
 * and BadEscape words the error.
 */
#include "common/zovi/zovidb/query.h"

#include <algorithm>

#include "platform/pg/conninfo.h"

namespace velmora::zovidb {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string NormaliseKey(std::string key) {
  size_t lead = key.find_first_not_of(' ');
  key.erase(0, lead == std::string::npos ? key.size() : lead);
  for (char& c : key) {
    if (c == ' ' || c == '.') c = '_';
  }
  return key;
}

// Decodes the key again to recognise "password" even when it is written with escapes; an
// undecodable key leaves the part shown as written.
Error BadEscape(std::string_view part) {
  std::string shown(part);
  std::string key;
  size_t eq = part.find('=');
  if (PercentDecode(part.substr(0, eq), key) && NormaliseKey(key) == "password") {
    shown = std::string(part.substr(0, eq + 1)) + pg::kMask;
  }
  return Error("invalid URL escape in \"" + shown + "\"");
}

}  // namespace

bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two digits must follow: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" passes.
      if (i + 2 >= in.size()) return false;
      int hi = HexDigit(in[i + 1]);
      int lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

Result<QueryPairs> ParseQuery(std::string_view query) {
  QueryPairs pairs;
  size_t start = 0;
  // Once the last part is taken, start is size + 1, which ends the loop; an empty query makes one
  // pass and is skipped.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(start, amp - start);
    start = amp + 1;

    size_t eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key, value;
    if (!PercentDecode(part.substr(0, eq), key) || !PercentDecode(part.substr(eq + 1), value)) {
      return {{}, BadEscape(part)};
    }
    key = NormaliseKey(std::move(key));
    if (key.empty() || key.front() == '[') continue;

    auto same = [&](const auto& p) { return p.first == key; };
    if (auto it = std::find_if(pairs.begin(), pairs.end(), same); it != pairs.end()) {
      it->second = std::move(value);
    } else {
      pairs.emplace_back(std::move(key), std::move(value));
    }
  }
  return {std::move(pairs), Error()};
}

}  // namespace velmora::zovidb
