// The last release a follower applied, kept in a local directory so that a
// server can start while the database is unreachable.
//
//   DIR/release.json      which release: number, checksum, publish time and
//                         each table's content checksum; its first line is
//                         the SHA-256 of the rest
//   DIR/<checksum>.json   one table content each, named by its checksum
//
// Every file is written beside its target and renamed, and the index goes
// last, so a crash leaves the previous state whole.  Contents the index no
// longer names are removed after it is written.  Loading checks every
// checksum; anything that does not match refuses the whole state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"
#include "modules/config/release/table_content.h"

namespace velmora::release {

struct LocalRelease {
  int64_t number = 0;
  std::string checksum;
  int64_t published_us = 0;
  std::vector<TableChecksum> tables;
};

class LocalState {
 public:
  explicit LocalState(std::string dir) : dir_(std::move(dir)) {}

  // Stores the content of one table, given as parts one after another (a
  // no-op when it is already there).
  Error PutContent(const TableChecksum& id, const std::vector<std::string_view>& body) const;
  bool HasContent(const std::string& checksum) const;
  // Writes the index, then removes contents it does not name.
  Error Commit(const LocalRelease& release) const;

  // The stored release with its verified contents, in index order.
  Result<LocalRelease> Load(std::vector<TableContent>& contents) const;

 private:
  std::string dir_;
};

}  // namespace velmora::release
