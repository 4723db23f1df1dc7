// velmora words check: matches a text against the word lists start-up loads.
#include <iostream>

#include "common/zovi/zovi.h"
#include "common/zovi/zoviconfig/config.h"
#include "platform/wordfilter/filter.h"
#include "platform/wordfilter/wordlists.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/facility_args.h"
#include "tools/velmora/cli/io.h"

namespace velmora::cli {
namespace {

// The report, one JSON document, written as the matches are found: a text
// full of listed words must not cost memory per match.  True when
// something matched.
bool WriteReport(const wordfilter::Filter& filter, const std::string& dir, std::string_view text) {
  std::cout << "{\"dir\":" << JsonText(dir) << ",\"words\":" << filter.WordCount()
            << ",\"matches\":[";
  bool matched = false;
  filter.ForEachMatch(text, [&](const wordfilter::MatchView& m) {
    std::cout << (matched ? "," : "") << "{\"word\":" << JsonText(std::string(m.word))
              << ",\"byte_offset\":" << m.byte_offset << ",\"char_offset\":" << m.char_offset
              << '}';
    matched = true;
    return static_cast<bool>(std::cout);
  });
  std::cout << "]}\n";
  return matched;
}

int CheckWords(const ParsedArgs& args) {
  const std::string& input = args.positional.front();
  std::string text = input;
  if (input == "-") {
    Result<std::string> read = ReadInput(input);
    if (read.err) return Fail(kExitUsage, Error::Wrap("words check", read.err));
    text = std::move(read.value);
  }
  config::FacilityOptions options = FacilityOptionsFromArgs(args);
  config::Facility facility(options);
  // Start-up would stop here; the words directory may still come from the
  // environment or the default, so say so and go on.
  if (Error err = facility.Root().err; err && NamesConfiguration(options))
    ErrorLine("words check: warning: " + err.message());
  std::string dir = zovi::WordsDir(facility);
  std::unique_ptr<wordfilter::Filter> filter = wordfilter::Filter::New();
  // As at start-up, a list that does not load costs its words only.
  std::vector<Error> failed = wordfilter::LoadBuiltinLists(*filter, dir);
  if (!failed.empty()) {
    std::string line =
        "words check: warning: " + std::to_string(failed.size()) + " word list(s) not loaded";
    for (const Error& err : failed) line += "; " + err.message();
    ErrorLine(line);
  }
  filter->Flush();

  bool matched = WriteReport(*filter, dir, text);
  // An empty filter passes every text; that must not read as "clean".
  if (filter->WordCount() == 0)
    return Fail(kExitUsage, "words check: no words loaded from " + dir + "; nothing was checked");
  return matched ? kExitCheckFailed : kExitOk;
}

}  // namespace

const Command& WordsCheckCommand() {
  static const Command command{
      .group = "words",
      .name = "check",
      .synopsis = "TEXT|-",
      .summary =
          "Loads the sensitive-word lists as start-up does and prints every match in TEXT\n"
          "(or standard input) with its byte and character offset.  Exit status 1 when\n"
          "something matched, 2 when no word could be loaded.",
      .options = ConfigOptions(),
      .min_positional = 1,
      .max_positional = 1,
      .run = CheckWords,
      .examples = {"velmora words check \"text to check\"",
                   "VELMORA_WORDS_DIR=/srv/words velmora words check - < chat.log"},
  };
  return command;
}

}  // namespace velmora::cli
