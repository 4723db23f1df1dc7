// The built-in word lists and where they are found.
//
// Nine files in a fixed order, one word a line.  The project ships a small
// starter set in data/words/; operators replace those files (or point
// VELMORA_WORDS_DIR at another directory) to ship a full lexicon.
#pragma once

#include <string>
#include <vector>

#include "common/utils/error.h"
#include "platform/wordfilter/filter.h"

namespace velmora::wordfilter {

// File names in load order: covid, other, reactionary, violence,
// livelihood, porn, supplement, corruption, temp (each with ".txt").
const std::vector<std::string>& BuiltinListFiles();

// The words directory: VELMORA_WORDS_DIR when set and not empty; else the
// first existing of data/words under the working directory, under the
// executable's directory, share/velmora/words beside the executable's
// directory (an installed binary: PREFIX/bin and PREFIX/share) and, for a
// binary of this project's build tree, data/words under the source root.  "data/words" when none
// exists.
std::string DefaultWordsDir();

// Loads every built-in list from `dir` in order.  A list that fails is
// reported and the others are still loaded; an empty result means success.
std::vector<Error> LoadBuiltinLists(Filter& filter, const std::string& dir);

}  // namespace velmora::wordfilter
