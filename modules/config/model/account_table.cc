/*
 * Keeps the role list in one place: the lookup searches it, and the migration turns it into the
 * CHECK constraint of the account table, so both accept the same names.
 */
#include "modules/config/model/account_table.h"

#include <string>

namespace velmora::model {

const std::vector<AccountRole>& AccountRoles() {
  static const std::vector<AccountRole> roles = {
      {"viewer", false, false},
      {"editor", true, false},
      {"publisher", true, true},
  };
  return roles;
}

const AccountRole* FindAccountRole(std::string_view name) {
  // Names match exactly, case included; an unknown or empty name gives null. The pointer stays
  // valid, since the list is static.
  for (const AccountRole& role : AccountRoles())
    if (role.name == name) return &role;
  return nullptr;
}

Error MigrateAccountTable(pg::Pool& pool) {
  std::string roles;
  // Builds 'viewer', 'editor', 'publisher' for the IN list. Names are quoted but not escaped, so a
  // role name must hold no single quote.
  for (const AccountRole& role : AccountRoles())
    roles += (roles.empty() ? "'" : ", '") + std::string(role.name) + "'";
  const std::string sql = "CREATE TABLE IF NOT EXISTS " + std::string(kAccountTable) +
                          " (\n  name varchar(" + std::to_string(kMaxAccountNameChars) +
                          ") PRIMARY KEY,\n  role text NOT NULL CHECK (role IN (" + roles +
                          ")),\n  password_hash text NOT NULL,\n"
                          "  created_at timestamptz NOT NULL DEFAULT now()\n)";
  if (Error err = pool.Exec(sql)) return Error::Wrap("create the account table", err);
  return Error();
}

}  // namespace velmora::model
