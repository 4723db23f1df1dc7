/*
 * Keeps one release on disk and reads it back only if it is whole. A writer calls PutContent for
 * each table and then Commit, which does not itself check that the contents are there. Load
 * verifies from the outside in: the index, the release checksum over its table list, then each
 * content.
 */
#include "modules/config/release/local_state.h"

#include <filesystem>
#include <set>

#include "common/utils/file.h"

namespace velmora::release {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr char kIndex[] = "release.json";

fs::path ContentPath(const std::string& dir, const std::string& checksum) {
  return fs::path(dir) / (checksum + ".json");
}

}  // namespace

Error LocalState::PutContent(const TableChecksum& id,
                             const std::vector<std::string_view>& body) const {
  // The file is named by the checksum of its body, so an existing one is taken to hold the same
  // bytes; Load is where they are verified.
  if (HasContent(id.checksum)) return Error();
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return Error::Unavailable("cannot create " + dir_ + ": " + ec.message());
  return WriteFileAtomically(ContentPath(dir_, id.checksum).string(), body);
}

bool LocalState::HasContent(const std::string& checksum) const {
  std::error_code ec;
  // A failed lookup also gives false, in which case PutContent just writes the file.
  return fs::exists(ContentPath(dir_, checksum), ec);
}

Error LocalState::Commit(const LocalRelease& release) const {
  Json tables = Json::array();
  // The index ends in .json too, so without this entry the sweep below would delete it.
  std::set<std::string> keep = {kIndex};
  for (const TableChecksum& t : release.tables) {
    tables.push_back({{"table", t.table}, {"checksum", t.checksum}});
    keep.insert(t.checksum + ".json");
  }
  const std::string doc = Json{
      {"number", release.number},
      {"checksum", release.checksum},
      {"published_us", release.published_us},
      {"tables",
       std::move(tables)}}.dump();
  // Must come before the sweep: if this write fails, the contents the old index names are still
  // there.
  if (Error err =
          WriteFileAtomically((fs::path(dir_) / kIndex).string(), Checksum(doc) + "\n" + doc))
    return err;
  std::error_code ec;
  // Removal is best effort. A leftover content only takes up space, and the next Commit tries
  // again.
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!keep.count(name) && entry.path().extension() == ".json") fs::remove(entry.path(), ec);
  }
  return Error();
}

Result<LocalRelease> LocalState::Load(std::vector<TableContent>& contents) const {
  const std::string where = "last known release in " + dir_;
  auto text = ReadFile((fs::path(dir_) / kIndex).string());
  if (text.err) return {{}, Error::NotFound(where + ": none stored")};
  size_t line = text.value.find('\n');
  if (line == std::string::npos ||
      Checksum(text.value.substr(line + 1)) != text.value.substr(0, line))
    return {{}, Error::InvalidInput(where + ": the index does not match its checksum")};
  // The false argument turns parse exceptions off; bad text comes back as a discarded value,
  // tested next.
  Json doc = Json::parse(text.value.substr(line + 1), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc["tables"].is_array())
    return {{}, Error::InvalidInput(where + ": the index is not readable")};
  LocalRelease release;
  // A matching checksum proves the bytes, not their shape: a missing "number" reads as null, and
  // get then throws.
  try {
    release.number = doc["number"].get<int64_t>();
    release.checksum = doc["checksum"].get<std::string>();
    release.published_us = doc["published_us"].get<int64_t>();
    for (const Json& t : doc["tables"])
      release.tables.push_back({t["table"].get<std::string>(), t["checksum"].get<std::string>()});
  } catch (const Json::exception& e) {
    return {{}, Error::InvalidInput(where + ": " + e.what())};
  }
  if (ReleaseChecksum(release.tables) != release.checksum)
    return {{}, Error::InvalidInput(where + ": its tables do not match its checksum")};
  // A failure further down leaves this list partly filled, so callers may use it only when no
  // error is returned.
  contents.clear();
  for (const TableChecksum& t : release.tables) {
    auto body = ReadFile(ContentPath(dir_, t.checksum).string());
    if (body.err || Checksum(body.value) != t.checksum)
      return {{},
              Error::InvalidInput(where + ": the content of " + t.table +
                                  " is missing or does not match its checksum")};
    auto content = DecodeContent(t.table, body.value);
    if (content.err) return {{}, content.err};
    contents.push_back(std::move(content.value));
  }
  return {std::move(release), Error()};
}

}  // namespace velmora::release
