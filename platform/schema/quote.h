// Quoting for statement text: no name or text from a declaration can end
// the identifier or literal it is written in.
#pragma once

#include <string>
#include <string_view>

namespace velmora::schema {

// "name" with embedded double quotes doubled.
std::string QuoteIdent(std::string_view name);
// 'text' with embedded single quotes doubled.
std::string QuoteText(std::string_view text);

}  // namespace velmora::schema
