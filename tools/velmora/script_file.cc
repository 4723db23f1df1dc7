/*
 * Checks that a boss script fits the database column that stores it. The limit is taken from the
 * model's own declaration, so it follows a change there, and is looked up once and then kept.
 * Lengths are counted in characters, as varchar(n) counts them, not in bytes.
 */
#include "tools/velmora/script_file.h"

#include <cstdint>

#include "modules/config/model/boss_pet.h"
#include "platform/schema/ddl.h"

namespace velmora::cli {
namespace {

size_t ReadScriptColumnLimit() {
  for (const schema::FlatField& field : model::BossConfig::Declaration().fields()) {
    if (field.json_key != "script") continue;
    if (auto type = field.settings.Get("TYPE")) {
      schema::TypeName name = schema::CanonicalType(*type);
      // A type of varchar(500) gives 500; other types fall through to no limit.
      if (name.base == "varchar" && !name.args.empty()) return static_cast<size_t>(name.args[0]);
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
  // Skips UTF-8 continuation bytes (binary 10xxxxxx), so the two bytes C3 A9 count as one
  // character.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

Error CheckScriptLength(const std::string& path, const std::string& text) {
  size_t characters = CountCharacters(text);
  if (characters <= ScriptColumnLimit()) return Error();
  return Error::LimitReached(Limit::kSize, path +
                                               ": script too long: " + std::to_string(characters) +
                                               " characters, the script column holds at most " +
                                               std::to_string(ScriptColumnLimit()));
}

}  // namespace velmora::cli
