/*
 * Wraps text in a quote character and doubles that character wherever it occurs inside, so it's
 * becomes 'it''s' as a literal.
 */
#include "platform/schema/quote.h"

namespace velmora::schema {
namespace {

std::string Enclose(std::string_view s, char q) {
  std::string out;
  out.reserve(s.size() + 2);
  out += q;
  for (char c : s) {
    if (c == q) out += q;
    out += c;
  }
  out += q;
  return out;
}

}  // namespace

std::string QuoteIdent(std::string_view name) { return Enclose(name, '"'); }
std::string QuoteText(std::string_view text) { return Enclose(text, '\''); }

}  // namespace velmora::schema
