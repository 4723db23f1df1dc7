// The two forms of a command's result: JSON for scripts and a readable
// layout for a person at a terminal.
//
// A command that offers both takes -o/--output text|json.  Without it,
// the readable layout goes to a terminal and the command's usual form (the
// JSON document, for most) anywhere else, so scripts and pipes keep getting
// exactly what they got before.  Colour only on a terminal, with NO_COLOR
// unset or empty and TERM not "dumb" (the framework log's rule).
#pragma once

#include <string>
#include <string_view>

#include "tools/velmora/cli/args.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {

enum class OutputForm { kText, kJson };

// -o, --output text|json.
OptionSpec OutputOption();

// The form -o asks for; without it kText on a terminal, else `elsewhere`.
OutputForm ChosenOutput(const ParsedArgs& args, OutputForm elsewhere);

enum class Tone { kDim, kBold, kGood, kBad, kWarn };

// ANSI colours when `on`, plain text otherwise.
struct Palette {
  bool on = false;
  std::string Paint(std::string_view text, Tone tone) const;
};
// The palette for standard output as it is now.
Palette StdoutPalette();

// `doc` as aligned lines: an object's scalar members as "key  value" rows
// with the values in one column, its objects and lists under a heading,
// indented; a list of objects as a table with a header row; texts
// unquoted, null as "-".  Errors show in red, warnings in yellow, true in
// green, where the palette colours.
std::string Readable(const Json& doc, const Palette& palette);

// Writes `doc` to standard output in `form`: JsonText and a line feed, or
// Readable with the standard output's palette.
void PrintResult(const Json& doc, OutputForm form);

}  // namespace velmora::cli
