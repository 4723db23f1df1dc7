// velmora words check: matches a text against the word lists start-up loads.
#include "common/zovi/zovi.h"
#include "common/zovi/zoviconfig/config.h"
#include "platform/wordfilter/filter.h"
#include "platform/wordfilter/wordlists.h"
#include "tools/velmora/commands.h"
#include "tools/velmora/facility_args.h"
#include "tools/velmora/io.h"

namespace velmora::cli {
namespace {

// Prints its JSON whether or not something matched and leaves the verdict to the exit status, so a
// script can test the status alone. Failing to read the input is a usage error and prints no JSON.
int CheckWords(const ParsedArgs& args) {
  const std::string& input = args.positional.front();
  std::string text = input;
  if (input == "-") {
    Result<std::string> read = ReadInput(input);
    if (read.err) return Fail(kExitUsage, Error::Wrap("words check", read.err));
    text = std::move(read.value);
  }
  config::Facility facility(FacilityOptionsFromArgs(args));
  std::string dir = zovi::WordsDir(facility);
  std::unique_ptr<wordfilter::Filter> filter = wordfilter::Filter::New();
  // As at start-up, a list that does not load costs its words only.
  std::vector<Error> failed = wordfilter::LoadBuiltinLists(*filter, dir);
  // The lists that failed are joined into one warning line, and the check goes on with the words
  // that did load; the exit status does not reflect them.
  if (!failed.empty()) {
    std::string line =
        "words check: warning: " + std::to_string(failed.size()) + " word list(s) not loaded";
    for (const Error& err : failed) line += "; " + err.message();
    ErrorLine(line);
  }
  filter->Flush();

  Json matches = Json::array();
  for (const wordfilter::Match& m : filter->FindAll(text)) {
    matches.push_back(
        {{"word", m.word}, {"byte_offset", m.byte_offset}, {"char_offset", m.char_offset}});
  }
  // Taken before the print, which moves `matches` away.
  bool matched = !matches.empty();
  PrintJson({{"dir", dir}, {"words", filter->WordCount()}, {"matches", std::move(matches)}});
  return matched ? kExitCheckFailed : kExitOk;
}

}  // namespace

const Command& WordsCheckCommand() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Requiring exactly one positional is what lets CheckWords take the front one without a
  // test.
  static const Command command{
      .group = "words",
      .name = "check",
      .synopsis = "TEXT|-",
      .summary =
          "Loads the sensitive-word lists as start-up does and prints every match in TEXT\n"
          "(or standard input) with its byte and character offset.  Exit status 1 when\n"
          "something matched.",
      .options = ConfigOptions(),
      .min_positional = 1,
      .max_positional = 1,
      .run = CheckWords,
  };
  return command;
}

}  // namespace velmora::cli
