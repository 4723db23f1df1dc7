/*
 * Checks matching, rewriting, queued changes and list loading against real Filter objects. Changes
 * reach the matcher through a background worker, so the tests call Flush() between queueing words
 * and asserting on them; otherwise an assertion could read an older snapshot. One fixture starts
 * each test with the same nine words, while the other gives each test an empty directory for word
 * files. The last test reads the word lists found by DefaultWordsDir(), so its result depends on
 * the environment it runs in.
 */
#include "platform/wordfilter/filter.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wordfilter/wordlists.h"

namespace velmora::wordfilter {
namespace {

namespace fs = std::filesystem;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which searches the namespace of Match but
// not an unnamed namespace inside it. That is why the unnamed namespace is closed around this
// function.
void PrintTo(const Match& m, std::ostream* os) {
  *os << "{\"" << m.word << "\", " << m.byte_offset << ", " << m.char_offset << "}";
}

namespace {

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    filter_ = Filter::New();
    // The words nest ("赌博" in "网络赌博"), share prefixes ("ab" and "abc") and can overlap ("abc" and
    // "bcd"). The word counts asserted below start from these nine.
    filter_->AddWords({"赌博", "网络赌博", "gambling", "gamble", "代考", "ab", "abc", "bcd", "😀x"});
    filter_->Flush();
  }
  std::unique_ptr<Filter> filter_;
};

// Each Chinese character here is three bytes but one code point, so the offsets differ: "参与" puts
// "网络赌博" at byte 6, character 2, and the nested "赌博" at byte 12, character 4.
TEST_F(FilterTest, FindAllReportsEveryOccurrenceWithOffsets) {
  struct Case {
    std::string text;
    std::vector<Match> want;
  } cases[] = {
      {"clean text, 干净的文本", {}},
      {"no赌博here", {{"赌博", 2, 2}}},
      // Nested words: both the long one and the one inside it.
      {"参与网络赌博!", {{"网络赌博", 6, 2}, {"赌博", 12, 4}}},
      // Overlapping ASCII words.
      {"xabcd", {{"ab", 1, 1}, {"abc", 1, 1}, {"bcd", 2, 2}}},
      {"代考gambling代考", {{"代考", 0, 0}, {"gambling", 6, 2}, {"代考", 14, 10}}},
      {"4-byte 😀x!", {{"😀x", 7, 7}}},
      // Prefix of a word at the end of the text is no match.
      {"网络赌", {}},
      // Invalid UTF-8 around a word: offsets still count one per bad byte.
      {"\xff\xfe赌博", {{"赌博", 2, 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_->FindAll(c.text), c.want) << c.text;
}

TEST_F(FilterTest, FindFirstIsLeftmostLongest) {
  EXPECT_EQ(filter_->FindFirst("我在网络赌博"), (Match{"网络赌博", 6, 2}));
  EXPECT_EQ(filter_->FindFirst("gamblings and 代考"), (Match{"gambling", 0, 0}));
  // "ab" and "abc" both start at 0 and the longer wins; "bcd" starts later, so it is not
  // considered.
  EXPECT_EQ(filter_->FindFirst("abcd"), (Match{"abc", 0, 0}));
  EXPECT_EQ(filter_->FindFirst("nothing here"), std::nullopt);
  EXPECT_EQ(filter_->FindFirst(""), std::nullopt);
  EXPECT_TRUE(filter_->Validate("宠物对战 pet battle"));
  EXPECT_FALSE(filter_->Validate("宠物赌博"));
}

TEST_F(FilterTest, ReplaceAndRemoveCoverEveryMatchedCodePoint) {
  struct Case {
    std::string text, replaced, removed;
  } cases[] = {
      {"clean", "clean", "clean"},
      {"网络赌博好", "****好", "好"},
      {"xabcdy", "x****y", "xy"},  // "abc" and "bcd" overlap: their union goes
      {"代考gambling代考", "************", ""},
      {"a😀x", "a**", "a"},
      {"赌博\xff赌博", "**\xff**", "\xff"},
  };
  for (const Case& c : cases) {
    // One mark replaces one code point, not one byte. In "xabcdy", "abc" covers bytes 1 to 3;
    // "bcd" then adds only the "d" at byte 4, which gives four marks rather than six.
    EXPECT_EQ(filter_->Replace(c.text, U'*'), c.replaced) << c.text;
    EXPECT_EQ(filter_->Remove(c.text), c.removed) << c.text;
  }
  // The replacement may itself take several bytes in UTF-8.
  EXPECT_EQ(filter_->Replace("赌博", U'口'), "口口");
}

TEST_F(FilterTest, RemovedWordsStopMatchingInOrderOfCalls) {
  filter_->RemoveWords({"赌博", "never-added"});
  filter_->Flush();
  EXPECT_EQ(filter_->FindAll("网络赌博"), (std::vector<Match>{{"网络赌博", 0, 0}}));
  // Nine words less "赌博"; removing a word that was never added leaves the count alone.
  EXPECT_EQ(filter_->WordCount(), 8u);

  // Changes apply in the order they were made.
  filter_->AddWords({"temp"});
  filter_->RemoveWords({"temp"});
  filter_->AddWords({"赌博"});
  filter_->AddWords({"", "赌博"});  // empty and repeated words change nothing
  filter_->Flush();
  EXPECT_TRUE(filter_->Validate("temp"));
  EXPECT_FALSE(filter_->Validate("赌博"));
  // From 8, "temp" goes in and out again and "赌博" comes back once, which makes 9.
  EXPECT_EQ(filter_->WordCount(), 9u);
}

// Two readers match without pause while the worker publishes new snapshots.
TEST_F(FilterTest, MatchingRunsAlongsideChanges) {
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        // "代考" is never removed: every snapshot must still hold it.
        auto m = filter_->FindFirst("请联系代考和churn0");
        if (!m) ++misses;
        filter_->Replace("churn1 churn2", U'#');
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    filter_->AddWords({"churn" + std::to_string(i % 5), "词" + std::to_string(i)});
    // On odd rounds one churn word goes while another comes: round 1 adds "churn1" and removes
    // "churn3".
    if (i % 2) filter_->RemoveWords({"churn" + std::to_string((i + 2) % 5)});
  }
  filter_->Flush();
  stop = true;
  // The readers use this test's locals and the filter by reference, so they must end before either
  // goes away.
  for (auto& t : readers) t.join();
  EXPECT_EQ(misses, 0);
  EXPECT_FALSE(filter_->Validate("词299"));
}

class WordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("velmora_words_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the caller gets the path.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(WordFileTest, ReadsOneWordALine) {
  auto filter = Filter::New();
  // Covers CRLF endings, a line holding only a CR, blanks around words and a last line without a
  // line feed; four words remain.
  std::string path = Write("w.txt", "赌博\r\n\r\n  代考 \n\n\tgambling\r\nlast-no-newline");
  ASSERT_FALSE(filter->LoadWordFile(path));
  filter->Flush();
  EXPECT_EQ(filter->WordCount(), 4u);
  for (const char* w : {"赌博", "代考", "gambling", "last-no-newline"})
    EXPECT_FALSE(filter->Validate(w)) << w;
  EXPECT_TRUE(filter->Validate(" \r"));

  // The file is read on the calling thread, so the failure is returned directly and needs no
  // Flush().
  Error missing = filter->LoadWordFile((dir_ / "absent.txt").string());
  ASSERT_TRUE(missing);
  EXPECT_NE(missing.message().find("absent.txt"), std::string::npos) << missing.message();
  EXPECT_TRUE(filter->LoadWordFile(dir_.string())) << "a directory is no word list";
}

TEST_F(WordFileTest, BuiltinListsLoadInOrderAndReportEachFailure) {
  const auto& files = BuiltinListFiles();
  ASSERT_EQ(files.size(), 9u);
  EXPECT_EQ(files.front(), "covid.txt");
  EXPECT_EQ(files.back(), "temp.txt");
  for (size_t i = 0; i < files.size(); ++i) {
    if (i == 2 || i == 5) continue;  // two lists missing
    Write(files[i], "word" + std::to_string(i) + "\n");
  }
  auto filter = Filter::New();
  auto errors = LoadBuiltinLists(*filter, dir_.string());
  filter->Flush();
  ASSERT_EQ(errors.size(), 2u);
  // Errors come back in load order, so the first belongs to the earlier missing file.
  EXPECT_NE(errors[0].message().find(files[2]), std::string::npos);
  EXPECT_NE(errors[1].message().find(files[5]), std::string::npos);
  EXPECT_EQ(filter->WordCount(), 7u);
  // This word is in the last file, so loading went on past both failures.
  EXPECT_FALSE(filter->Validate("word8"));
}

TEST(Wordlists, ShippedListsAreFoundAndLoad) {
  std::string dir = DefaultWordsDir();
  auto filter = Filter::New();
  EXPECT_TRUE(LoadBuiltinLists(*filter, dir).empty()) << dir;
  filter->Flush();
  EXPECT_GT(filter->WordCount(), 9u);
  EXPECT_FALSE(filter->Validate("网上赌博"));
}

}  // namespace
}  // namespace velmora::wordfilter
