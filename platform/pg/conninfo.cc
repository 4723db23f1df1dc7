/*
 * Builds and reads libpq connection strings and masks passwords in texts. Writing goes from
 * ConnPair through QuoteConnValue; reading proper is left to libpq in ReadConnInfo. PasswordsIn
 * scans the string by itself, by address or by key=value pairs, and its findings can serve as the
 * secrets for MaskSecrets. The scanning helpers share a position that each moves forward past what
 * it has read.
 */
#include "platform/pg/conninfo.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <libpq-fe.h>

namespace velmora::pg {
namespace {

// std::isspace is undefined for negative values, which a plain char can hold, hence the cast.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool NeedsQuotes(std::string_view value) {
  // Written bare, an empty value would vanish: in "a= b=1" a reader that skips blanks after "="
  // takes "b=1" as the value of a.
  if (value.empty()) return true;
  return std::any_of(value.begin(), value.end(),
                     [](char c) { return IsBlank(c) || c == '\'' || c == '\\'; });
}

// Reads one value of a key=value string starting at `pos` (after "="),
// the way libpq does: a quoted value up to its closing quote with
// backslash escapes, or a bare run up to the next blank.
std::string ReadValue(std::string_view s, size_t& pos) {
  std::string out;
  if (pos < s.size() && s[pos] == '\'') {
    for (++pos; pos < s.size() && s[pos] != '\''; ++pos) {
      // Steps onto the escaped character, so an escaped quote does not end the value. A backslash
      // at the very end has nothing to escape and is kept.
      if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
      out += s[pos];
    }
    // Steps over the closing quote; if the string ended without one, `pos` is already at the end
    // and the value read so far is returned.
    if (pos < s.size()) ++pos;
    return out;
  }
  for (; pos < s.size() && !IsBlank(s[pos]); ++pos) {
    if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
    out += s[pos];
  }
  return out;
}

void SkipBlanks(std::string_view s, size_t& pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
}

std::vector<std::string> KeyValuePasswords(std::string_view s) {
  std::vector<std::string> found;
  size_t pos = 0;
  while (pos < s.size()) {
    SkipBlanks(s, pos);
    size_t key_start = pos;
    while (pos < s.size() && s[pos] != '=' && !IsBlank(s[pos])) ++pos;
    std::string_view key = s.substr(key_start, pos - key_start);
    // Blanks may surround the "=", so "password = x" yields x too.
    SkipBlanks(s, pos);
    if (pos >= s.size() || s[pos] != '=') {
      // Not a pair: step over the word and carry on.
      if (pos == key_start) ++pos;
      // `pos` already stands at the next word, so in "junk password=x" the stray word does not
      // hide the password.
      continue;
    }
    ++pos;
    SkipBlanks(s, pos);
    std::string value = ReadValue(s, pos);
    if (key == "password" && !value.empty()) found.push_back(std::move(value));
  }
  return found;
}

std::vector<std::string> UrlPasswords(std::string_view s) {
  size_t scheme_end = s.find("://");
  size_t authority_start = scheme_end + 3;
  size_t at = s.find('@', authority_start);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = s.substr(authority_start, at - authority_start);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos || colon + 1 == userinfo.size()) return {};
  return {std::string(userinfo.substr(colon + 1))};
}

}  // namespace

// For example, it's becomes 'it\'s', with the outer quotes included.
std::string QuoteConnValue(std::string_view value) {
  if (!NeedsQuotes(value)) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

Result<std::map<std::string, std::string>> ReadConnInfo(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &error);
  if (parsed == nullptr) {
    std::string text = error ? error : "out of memory parsing connection string";
    // libpq allocated the message, so it is freed here, after the copy; PQfreemem accepts null.
    PQfreemem(error);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return {{}, Error(text)};
  }
  std::map<std::string, std::string> settings;
  for (PQconninfoOption* o = parsed; o->keyword; ++o) {
    // A setting without a value has a null `val` and is left out. The map holds copies, so it
    // outlives the PQconninfoFree below.
    if (o->val) settings[o->keyword] = o->val;
  }
  PQconninfoFree(parsed);
  return {std::move(settings), Error()};
}

bool IsConnKeyword(std::string_view key) {
  // Filled once, on the first call, and never deleted, so it stays usable while other static
  // objects are destroyed. std::less<> allows lookup by string_view without building a string.
  static const std::set<std::string, std::less<>>* keywords = [] {
    auto* names = new std::set<std::string, std::less<>>;
    if (PQconninfoOption* defaults = PQconndefaults()) {
      for (PQconninfoOption* o = defaults; o->keyword; ++o) names->insert(o->keyword);
      PQconninfoFree(defaults);
    }
    return names;
  }();
  return keywords->count(key) > 0;
}

std::string RuntimeSetting(std::string_view key, std::string_view value) {
  // The server splits "options" into words at unescaped blanks, so a blank
  // left bare in the key would start a word of its own, another option.
  auto escaped = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (IsBlank(c) || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  return "-c " + escaped(key) + "=" + escaped(value);
}

std::string ConnPair(std::string_view key, std::string_view value) {
  std::string out = " ";
  out += key;
  out += '=';
  out += QuoteConnValue(value);
  return out;
}

std::vector<std::string> PasswordsIn(std::string_view conninfo) {
  if (conninfo.starts_with("postgresql://") || conninfo.starts_with("postgres://")) {
    return UrlPasswords(conninfo);
  }
  return KeyValuePasswords(conninfo);
}

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  // Longest first, so that a secret holding a shorter one is masked whole.
  std::vector<std::string> ordered = secrets;
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : ordered) {
    // An empty secret matches at every position, and inserting the mask there would lengthen the
    // text without end.
    if (secret.empty()) continue;
    // The search resumes after the inserted mask; otherwise a secret such as "*" would be found
    // inside it again and the loop would not finish.
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + std::string_view(kMask).size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

}  // namespace velmora::pg
