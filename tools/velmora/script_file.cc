#include "tools/velmora/script_file.h"

#include <charconv>
#include <optional>

#include "modules/config/model/boss_pet.h"

namespace velmora::cli {
namespace {

// N of a column type "varchar(N)"; nullopt for any other type.
std::optional<size_t> VarcharSize(const std::string& type) {
  size_t open = type.find('(');
  size_t close = type.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  size_t size = 0;
  auto [end, ec] = std::from_chars(type.data() + open + 1, type.data() + close, size);
  if (ec != std::errc() || end != type.data() + close) return std::nullopt;
  return size;
}

size_t ReadScriptColumnLimit() {
  for (const schema::FlatField& field : model::BossConfig::Declaration().fields()) {
    if (field.json_key != "script") continue;
    if (auto type = field.settings.Get("TYPE")) {
      if (auto size = VarcharSize(*type)) return *size;
    }
  }
  return SIZE_MAX;  // an unbounded text column
}

}  // namespace

size_t ScriptColumnLimit() {
  static const size_t limit = ReadScriptColumnLimit();
  return limit;
}

size_t CountCharacters(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

Error CheckScriptLength(const std::string& path, const std::string& text) {
  size_t characters = CountCharacters(text);
  if (characters <= ScriptColumnLimit()) return Error();
  return Error(path + ": script too long: " + std::to_string(characters) +
               " characters, the script column holds at most " + std::to_string(ScriptColumnLimit()));
}

}  // namespace velmora::cli
