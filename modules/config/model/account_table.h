// The accounts of `velmora serve`: velmora's own table beside the release
// tables, created by the same migration under the same lock, and the roles
// an account may have.  How a password is kept and checked is the tool's
// business (tools/velmora/workbench/accounts.h).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/utils/error.h"
#include "platform/pg/pg.h"

namespace velmora::model {

inline constexpr const char* kAccountTable = "velmora_account";
inline constexpr size_t kMaxAccountNameChars = 64;

// What an account may do beyond reading.
struct AccountRole {
  std::string_view name;
  bool save;     // rows and scripts
  bool publish;  // releases: publish and roll back
};

// viewer, editor, publisher: each may do what the one before may, and more.
const std::vector<AccountRole>& AccountRoles();
const AccountRole* FindAccountRole(std::string_view name);

// Creates the account table when missing.  The caller holds the migration
// lock.
Error MigrateAccountTable(pg::Pool& pool);

}  // namespace velmora::model
