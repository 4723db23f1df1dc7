// Reading a URL query string ("a=1&b=x%20y") into key/value pairs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utils/error.h"

namespace velmora::zovidb {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&"; skips parts without "=" or starting with it; percent-
// decodes key and value ("+" is a blank); drops leading blanks of the key;
// skips a key that is then empty or begins with "["; turns blanks and dots
// inside the key into "_".  A key given twice keeps its last value (at the
// place of its first).  A malformed escape is an error naming the part (a
// password value is masked there).
Result<QueryPairs> ParseQuery(std::string_view query);

// Percent-decoding with "+" as a blank; false on a malformed escape.
bool PercentDecode(std::string_view in, std::string& out);

}  // namespace velmora::zovidb
