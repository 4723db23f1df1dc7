// The PostgreSQL connection-string writer.
//
// Input: a node's user, password, host, port, database name, time zone and
// `extra` (FuzzedDataProvider strings).  Property: the string libpq parses
// back holds exactly the configured values, each under its key, with the
// later of two equal keys winning as libpq has it; the server's run-time
// settings come back word by word out of "options" as "-c key=value".
// Settings left empty stay out of the string (libpq's environment then
// applies); `extra` keys that only describe the node never reach it; a NUL
// byte, which a C string cannot carry, in an `extra` pair is refused.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/contrib/drivers/pgsql/pgsql.h"
#include "common/zovi/zovidb/query.h"
#include "fuzz/check.h"
#include "platform/config/value.h"
#include "platform/pg/conninfo.h"

namespace {

using Settings = std::map<std::string, std::string>;

struct Expected {
  Settings pairs;
  std::vector<std::string> options_words;  // "-c", "key=value", ...
  bool raw_options = false;                // `extra` set "options" itself

  void Add(const std::string& key, const std::string& value) {
    if (key == "options") {
      raw_options = true;
    } else if (velmora::pg::IsConnKeyword(key)) {
      pairs[key] = value;
    } else {
      options_words.push_back("-c");
      options_words.push_back(key + "=" + value);
    }
  }
};

// The server's reading of "options": words split at blanks, a backslash
// taking the next character literally.
std::vector<std::string> SplitOptions(const std::string& options) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < options.size()) {
    while (i < options.size() && std::isspace(static_cast<unsigned char>(options[i]))) ++i;
    if (i == options.size()) break;
    std::string word;
    for (; i < options.size() && !std::isspace(static_cast<unsigned char>(options[i])); ++i) {
      if (options[i] == '\\' && i + 1 < options.size()) ++i;
      word += options[i];
    }
    words.push_back(word);
  }
  return words;
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Keys of `extra` that select or describe the node rather than connect.
bool IsNodeOnlyKey(const std::string& key) {
  for (std::string_view k : {"type", "link", "pass", "name", "extra", "role", "weight", "protocol"})
    if (velmora::config::LooseKeyEqual(key, k)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  velmora::zovidb::DatabaseNode node;
  for (std::string* field :
       {&node.user, &node.pass, &node.host, &node.port, &node.name, &node.timezone, &node.extra}) {
    *field = in.ConsumeRandomLengthString(64);
    if (HasNul(*field)) return 0;
  }

  auto conninfo = velmora::pgsql::ConnString(node);
  auto extra = velmora::zovidb::ParseQuery(node.extra);
  bool extra_nul = false;
  for (const auto& [key, value] : extra.value) extra_nul = extra_nul || HasNul(key + value);
  FUZZ_CHECK(bool(conninfo.err) == (bool(extra.err) || extra_nul), conninfo.err.message());
  if (conninfo.err) return 0;

  Expected want;
  for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"user", node.user},
                                   {"password", node.pass},
                                   {"host", node.host},
                                   {"port", node.port},
                                   {"dbname", node.name}}) {
    if (!value.empty()) want.Add(key, value);
  }
  want.Add("sslmode", "disable");
  if (!node.timezone.empty()) want.Add("timezone", node.timezone);
  for (const auto& [key, value] : extra.value) {
    if (!IsNodeOnlyKey(key)) want.Add(key, value);
  }

  auto got = velmora::pg::ReadConnInfo(conninfo.value);
  FUZZ_CHECK(!got.err, got.err.message() + "\n  " + conninfo.value);
  Settings settings = got.value;
  std::string options = settings["options"];
  settings.erase("options");
  FUZZ_CHECK(settings == want.pairs, conninfo.value);
  if (!want.raw_options) {
    FUZZ_CHECK(SplitOptions(options) == want.options_words, conninfo.value);
  }
  return 0;
}
