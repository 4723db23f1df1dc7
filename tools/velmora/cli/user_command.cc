// velmora user add / list / remove / role: the accounts `velmora serve`
// asks for when it is reachable from other machines (workbench/accounts.h).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>

#include "common/zovi/initdb.h"
#include "modules/config/model/account_table.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"
#include "tools/velmora/workbench/accounts.h"

namespace velmora::cli {
namespace {

// "viewer|editor|publisher", from the declared roles.
std::string RoleChoices() {
  // The separator goes before each name but the first, told by the text still being empty:
  // "viewer", "viewer|editor", "viewer|editor|publisher".
  std::string choices;
  for (const model::AccountRole& role : model::AccountRoles())
    choices += (choices.empty() ? "" : "|") + std::string(role.name);
  return choices;
}

// "viewer, editor or publisher", for messages.
std::string RoleList() {
  // With three roles, index 0 gets no separator, index 1 gets ", " and index 2, the last, gets "
  // or ". The test for the first comes before the test for the last, so a single role stands
  // alone.
  std::string list;
  const auto& roles = model::AccountRoles();
  for (size_t i = 0; i < roles.size(); ++i)
    list += (i == 0 ? "" : i + 1 == roles.size() ? " or " : ", ") + std::string(roles[i].name);
  return list;
}

// Gives an empty Error for a declared role. `what` names the argument as the user knows it,
// "--role" in AddUser and "role" in ChangeRole. A missing --role arrives as empty text and gets
// the "required" message.
Error CheckRole(const std::string& what, const std::string& role) {
  if (model::FindAccountRole(role)) return Error();
  if (role.empty()) return Error::InvalidInput(what + ": required: " + RoleList());
  return Error::InvalidInput(what + ": expected " + RoleList() + ", got \"" + role + "\"");
}

// Turns the terminal's echo off while it lives.
class NoEcho {
 public:
  // on_ becomes true only when the settings were both read and changed, so the destructor never
  // writes back settings that were not saved.
  NoEcho() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    // The change is made on a copy; saved_ must keep the original flags for the destructor.
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the prompt do
    // not end up in the password.
    on_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    // Flushing here drops what is left of an overlong line, which would otherwise be read by the
    // next program on the terminal.
    if (on_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }

 private:
  termios saved_{};
  bool on_ = false;
};

// One line of standard input, without its line end; on a terminal asked
// for without echo.  Reads no more than a password may be long.
Result<std::string> ReadPassword(const std::string& name) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  // Optional, so that echo is touched on a terminal only and can be restored before the function
  // ends.
  std::optional<NoEcho> quiet;
  if (terminal) {
    // The prompt goes to standard error, which keeps standard output for the command's result.
    std::cerr << "password for " << name << ": " << std::flush;
    quiet.emplace();
  }
  std::string line;
  bool too_long = false;
  // c is an int because EOF must stay distinct from the byte 0xFF.
  for (int c; (c = std::getchar()) != EOF && c != '\n';) {
    // Tested before the append, so the line may reach one byte over the limit, which leaves room
    // for the '\r' of a CRLF line. If the limit were 8, eight characters and '\r' would fit as 9
    // bytes, and a tenth byte would stop the loop.
    if (line.size() > kMaxPasswordBytes) {
      too_long = true;
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  if (terminal) {
    // Echo comes back first; the line break is then written by hand, since the user's Enter was
    // not echoed.
    quiet.reset();
    std::cerr << "\n" << std::flush;
  }
  // getchar returns EOF for a read error as well as for the end of input; without this test a
  // failed read would pass for a short password.
  if (std::ferror(stdin)) return {"", Error("password: standard input could not be read")};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Needed when the cut fell just after a '\r': the pop above then brought the line back within
  // the limit, and this makes it one byte too long again.
  if (too_long) line.resize(kMaxPasswordBytes + 1);  // reported as too long, never shown
  return {std::move(line), Error()};
}

// The database with the account table there (made under the migration
// lock when missing, as a migration would).
Result<std::shared_ptr<pg::Pool>> OpenAccounts(const ParsedArgs& args) {
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return pool;
  // The lock object lives until the function returns, so it covers the whole table migration, also
  // when that fails.
  auto lock = zovi::LockMigrations(*pool.value);
  if (lock.err) return {nullptr, lock.err};
  if (Error err = model::MigrateAccountTable(*pool.value)) return {nullptr, err};
  return pool;
}

// Name and role are checked before the password is asked for, and the password is checked and
// hashed before the database is opened, so bad input leaves the database untouched. AddAccount is
// given the hash, not the password.
int AddUser(const ParsedArgs& args) {
  const std::string& name = args.positional[0];
  const std::string role = args.Value("role").value_or("");
  if (Error err = CheckAccountName(name)) return Fail(kExitUsage, Error::Wrap("user add", err));
  if (Error err = CheckRole("--role", role)) return Fail(kExitUsage, Error::Wrap("user add", err));
  auto password = ReadPassword(name);
  // The check's result goes into the same err field, so a failed read and a refused password share
  // the return below; after a failed read the check is skipped.
  if (!password.err) password.err = CheckPassword(password.value);
  if (password.err) return Fail(kExitUsage, Error::Wrap("user add", password.err));
  auto hash = HashPassword(password.value);
  if (hash.err) return Fail(kExitUsage, Error::Wrap("user add", hash.err));
  auto pool = OpenAccounts(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("user add", pool.err));
  Error added = AddAccount(*pool.value, name, role, hash.value);
  // This kind must be tested before the general case, or a taken name would exit with kExitUsage
  // like a database failure.
  if (added.is(ErrorKind::kInvalidInput))
    return Fail(kExitCheckFailed, Error::Wrap("user add", added));
  if (added) return Fail(kExitUsage, Error::Wrap("user add", added));
  std::cout << "added " << name << " (" << role << ")\n";
  return kExitOk;
}

// Opens through OpenAccounts, so listing also creates a missing account table and then shows no
// accounts.
int ListUsers(const ParsedArgs& args) {
  auto pool = OpenAccounts(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("user list", pool.err));
  auto accounts = ListAccounts(*pool.value);
  if (accounts.err) return Fail(kExitUsage, Error::Wrap("user list", accounts.err));
  if (args.Has("json")) {
    // Starts as an array so that no accounts print as an empty list, not null.
    Json list = Json::array();
    for (const Account& a : accounts.value)
      list.push_back({{"name", a.name}, {"role", a.role}, {"created_at", a.created_at}});
    PrintJson({{"accounts", std::move(list)}});
  } else {
    for (const Account& a : accounts.value)
      std::cout << a.name << "\t" << a.role << "\t" << a.created_at << "\n";
  }
  return kExitOk;
}

int RemoveUser(const ParsedArgs& args) {
  auto pool = OpenAccounts(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("user remove", pool.err));
  Error removed = RemoveAccount(*pool.value, args.positional[0]);
  // An unknown name is told apart from other failures by its kind, so scripts can see it in the
  // exit status.
  if (removed.is(ErrorKind::kNotFound))
    return Fail(kExitCheckFailed, Error::Wrap("user remove", removed));
  if (removed) return Fail(kExitUsage, Error::Wrap("user remove", removed));
  std::cout << "removed " << args.positional[0] << "\n";
  return kExitOk;
}

// Both positionals exist because the command sets min_positional to 2. The role is checked before
// the database is opened, so a misspelt one changes nothing.
int ChangeRole(const ParsedArgs& args) {
  const std::string& name = args.positional[0];
  const std::string& role = args.positional[1];
  if (Error err = CheckRole("role", role)) return Fail(kExitUsage, Error::Wrap("user role", err));
  auto pool = OpenAccounts(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("user role", pool.err));
  Error changed = SetAccountRole(*pool.value, name, role);
  if (changed.is(ErrorKind::kNotFound))
    return Fail(kExitCheckFailed, Error::Wrap("user role", changed));
  if (changed) return Fail(kExitUsage, Error::Wrap("user role", changed));
  std::cout << name << " is now " << role << "\n";
  return kExitOk;
}

}  // namespace

// The choices in the help follow the declared roles, but the text on what each role may do is
// fixed and must be edited by hand when roles change. AddUser relies on min_positional being 1.
const Command& UserAddCommand() {
  static const Command command{
      .group = "user",
      .name = "add",
      .synopsis = "NAME",
      .summary =
          "Adds an account for `velmora serve` with the password read from standard input\n"
          "(one line; asked for without echo on a terminal).  The password is kept only as\n"
          "an Argon2id hash.  A name is 1 to 64 letters, digits, '.', '_' or '-'.  Exit\n"
          "status 1 when the name is taken, 2 for a bad name, role or password.",
      .options = Followed({{"role", RoleChoices(),
                            "what the account may do: viewers read, editors also save, "
                            "publishers also publish"}},
                          SchemaOptions()),
      .min_positional = 1,
      .max_positional = 1,
      .run = AddUser,
      .examples = {"velmora user add ana --role editor -c config.toml  # asks for the password",
                   "velmora user add ana --role viewer < password.txt  # the first line of a file"},
  };
  return command;
}

const Command& UserListCommand() {
  static const Command command{
      .group = "user",
      .name = "list",
      .synopsis = "",
      .summary = "Lists the accounts: name, role and when each was added (never a password).",
      .options = Followed({{"json", "", "one JSON document"}}, SchemaOptions()),
      .min_positional = 0,
      .max_positional = 0,
      .run = ListUsers,
      .examples = {"velmora user list -c config.toml  # name, role, added"},
  };
  return command;
}

const Command& UserRemoveCommand() {
  static const Command command{
      .group = "user",
      .name = "remove",
      .synopsis = "NAME",
      .summary =
          "Removes an account; its sessions end at their next request.  Exit status 1 when\n"
          "there is no such account.",
      .options = SchemaOptions(),
      .min_positional = 1,
      .max_positional = 1,
      .run = RemoveUser,
      .examples = {"velmora user remove ana -c config.toml  # ana can no longer log in"},
  };
  return command;
}

const Command& UserRoleCommand() {
  static const Command command{
      .group = "user",
      .name = "role",
      .synopsis = "NAME ROLE",
      .summary =
          "Gives an account another role (" + RoleChoices() +
          "); its sessions have it from their next request.  Exit status 1 when there is no\n"
          "such account.",
      .options = SchemaOptions(),
      .min_positional = 2,
      .max_positional = 2,
      .run = ChangeRole,
      .examples = {"velmora user role ana publisher -c config.toml  # ana may now publish"},
  };
  return command;
}

}  // namespace velmora::cli
