// Where in a designer's own script an error is, and a code frame for it.
//
// The runner names every script "boss_hook_action.js" in its errors; the
// tool maps that back to the file the designer gave and shows the line with
// a caret under the column:
//
//     boss.js:2:21
//       2 | if (ctx.round > 3 {
//         |                     ^
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utils/error.h"

namespace velmora::cli {

// Where `err` is in the script compiled under `source`: its position when
// it has one there; none for an error without one or in other code (a
// script made by eval, say).
std::optional<SourcePosition> PositionIn(const Error& err, std::string_view source);

// The 1-based `line` of `text` (without its line break); empty when past
// the end.
std::string_view SourceLine(std::string_view text, uint32_t line);

// The line at `at` with its number and a caret under the column, two lines
// each ending in a line feed.  The caret keeps the line's tabs and counts
// wide (East Asian) characters as two columns, so it stands under the right
// character in a terminal.  Very long lines are shown around the column.
std::string CodeFrame(std::string_view text, const SourcePosition& at);

// The rest of the line of `text` from the position on; empty past its end.
std::string_view TextFrom(std::string_view text, const SourcePosition& at);

}  // namespace velmora::cli
