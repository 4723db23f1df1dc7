/*
 * Checks and hashes passwords, keeps the account rows in PostgreSQL, and turns a right name and
 * password into a session held in memory. Login goes through the failure counts, then the account
 * row, then one Argon2 check, and only then stores a session; Lookup finds that session by the
 * hash of its token and reads the role afresh. Sessions and failure counts share mutex_, which is
 * let go during queries and hashing. The functions that write rows check neither names nor roles,
 * so that is left to their callers.
 */
#include "tools/velmora/workbench/accounts.h"

#include <algorithm>

#include <sodium.h>

namespace velmora::cli {

const unsigned long long kPasswordOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
const size_t kPasswordMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

namespace {

constexpr size_t kTokenBytes = 32;
std::string AccountTable() { return model::kAccountTable; }

// sodium_init runs once per process, under the static's thread-safe initialisation; it answers 0
// or 1 when ready and -1 on failure, and a failure is remembered for every later call.
Error StartSodium() {
  static const int started = sodium_init();
  if (started < 0) return Error("the password library could not start");
  return Error();
}

// A database error about the account table, without anything a statement
// was given (PostgreSQL may quote a refused row, hash and all).
Error Scrubbed(std::string_view what, const Error& err) {
  // Hashes made by crypto_pwhash_str begin with "$argon2", so a message holding that text is
  // replaced whole; any other message is wrapped and kept.
  if (err.message().find("$argon2") != std::string::npos)
    return Error::Unavailable(std::string(what) + ": the database refused the statement");
  return Error::Wrap(what, err);
}

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

Error CheckAccountName(std::string_view name) {
  const std::string rule = "1 to " + std::to_string(model::kMaxAccountNameChars) +
                           " letters, digits, '.', '_' or '-', starting with a letter or digit";
  if (name.empty() || name.size() > model::kMaxAccountNameChars ||
      !std::all_of(name.begin(), name.end(), NameChar) || name[0] == '.' || name[0] == '_' ||
      name[0] == '-')
    return Error::InvalidInput("account name: expected " + rule);
  if (name == "local")
    return Error::InvalidInput("account name: \"local\" is kept for changes made without accounts");
  return Error();
}

Error CheckPassword(std::string_view password) {
  if (password.empty()) return Error::InvalidInput("password: empty");
  if (password.size() > kMaxPasswordBytes)
    return Error::InvalidInput("password: longer than " + std::to_string(kMaxPasswordBytes) +
                               " bytes");
  return Error();
}

Result<std::string> HashPassword(std::string_view password) {
  if (Error err = StartSodium()) return {"", err};
  char hash[crypto_pwhash_STRBYTES];
  // The string written holds the salt and both limits beside the hash, so checking needs nothing
  // else and older hashes still verify after the limits change.
  if (crypto_pwhash_str(hash, password.data(), password.size(), kPasswordOpsLimit,
                        kPasswordMemLimit) != 0)
    return {"", Error("password: could not hash it (out of memory)")};
  std::string out(hash);
  sodium_memzero(hash, sizeof hash);
  return {std::move(out), Error()};
}

Error AddAccount(pg::Pool& pool, const std::string& name, const std::string& role,
                 const std::string& hash) {
  // A taken name makes the insert return no row instead of failing, so one statement both tests
  // and adds, and two adds of one name cannot both succeed.
  auto rows = pool.Query("INSERT INTO " + AccountTable() +
                             " (name, role, password_hash) VALUES ($1, $2, $3) "
                             "ON CONFLICT (name) DO NOTHING RETURNING name",
                         {name, role, hash});
  if (rows.err) return Scrubbed("add account", rows.err);
  if (rows.value.rows.empty()) return Error::InvalidInput("account " + name + " exists already");
  return Error();
}

Result<std::vector<Account>> ListAccounts(pg::Pool& pool) {
  auto rows = pool.Query(
      "SELECT name, role, to_char(created_at AT TIME ZONE 'UTC', "
      "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM " +
      AccountTable() + " ORDER BY name");
  if (rows.err) return {{}, Scrubbed("list accounts", rows.err)};
  std::vector<Account> out;
  for (const auto& row : rows.value.rows)
    out.push_back({row[0].value_or(""), row[1].value_or(""), row[2].value_or("")});
  return {std::move(out), Error()};
}

Error RemoveAccount(pg::Pool& pool, const std::string& name) {
  auto rows =
      pool.Query("DELETE FROM " + AccountTable() + " WHERE name = $1 RETURNING name", {name});
  if (rows.err) return Scrubbed("remove account", rows.err);
  if (rows.value.rows.empty()) return Error::NotFound("no account " + name);
  return Error();
}

Error SetAccountRole(pg::Pool& pool, const std::string& name, const std::string& role) {
  // RETURNING gives a row for a matched name even when the role is unchanged, so no rows means
  // only that the account is missing. The role is stored as given; Login and Lookup turn away one
  // that FindAccountRole does not know.
  auto rows = pool.Query(
      "UPDATE " + AccountTable() + " SET role = $2 WHERE name = $1 RETURNING name", {name, role});
  if (rows.err) return Scrubbed("change role", rows.err);
  if (rows.value.rows.empty()) return Error::NotFound("no account " + name);
  return Error();
}

Result<size_t> CountAccounts(pg::Pool& pool) {
  auto rows = pool.Query("SELECT count(*) FROM " + AccountTable());
  if (rows.err) return {0, Scrubbed("count accounts", rows.err)};
  return {static_cast<size_t>(std::stoull(rows.value.rows.at(0).at(0).value_or("0"))), Error()};
}

LoginGate::LoginGate(std::shared_ptr<pg::Pool> pool, LoginLimits limits)
    : pool_(std::move(pool)), limits_(limits) {
  // Made now, so that the first login for a name no account has takes no
  // longer than the others.  Without it such logins fail all the same.
  auto decoy = HashPassword("no account has this password");
  if (!decoy.err) decoy_hash_ = std::move(decoy.value);
}

std::string LoginGate::SessionKey(std::string_view token) {
  unsigned char raw[kTokenBytes];
  size_t length = 0;
  // 32 bytes make 64 hex digits; the length is tested before decoding, and a non-hex character
  // fails the decode.
  if (token.size() != 2 * kTokenBytes ||
      sodium_hex2bin(raw, sizeof raw, token.data(), token.size(), nullptr, &length, nullptr) != 0 ||
      length != kTokenBytes)
    return "";
  unsigned char key[crypto_generichash_BYTES];
  crypto_generichash(key, sizeof key, raw, sizeof raw, nullptr, 0);
  return std::string(reinterpret_cast<const char*>(key), sizeof key);
}

bool LoginGate::OverLimit(std::map<std::string, std::vector<Clock::time_point>>& failures,
                          const std::string& key, size_t limit, Clock::time_point now) {
  auto it = failures.find(key);
  if (it == failures.end()) return false;
  // Drops failures that have aged out, so the window slides: with the defaults, five failures for
  // a name refuse the sixth try until the first of them is 15 minutes old.
  std::erase_if(it->second, [&](Clock::time_point t) { return now - t >= limits_.failure_window; });
  // No empty list may stay in the map, since CountFailure calls back() on each.
  if (it->second.empty()) {
    failures.erase(it);
    return false;
  }
  return it->second.size() >= limit;
}

void LoginGate::CountFailure(std::map<std::string, std::vector<Clock::time_point>>& failures,
                             const std::string& key, Clock::time_point now) {
  if (failures.size() >= limits_.max_tracked && !failures.contains(key)) {
    // Times are appended in order under mutex_, so back() is the newest and an entry goes only
    // once all its failures have aged out.
    std::erase_if(failures, [&](const auto& entry) {
      return now - entry.second.back() >= limits_.failure_window;
    });
    if (failures.size() >= limits_.max_tracked) return;  // counted elsewhere: see Login
  }
  failures[key].push_back(now);
}

bool LoginGate::Verify(const std::optional<std::string>& hash, const std::string& password) {
  std::lock_guard<std::mutex> lock(verify_mutex_);
  if (!hash && decoy_hash_.empty()) return false;
  const std::string& against = hash ? *hash : decoy_hash_;
  bool right = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0;
  // Someone typing the decoy's own password would match it, so a match counts only when a real
  // hash was given.
  return right && hash.has_value();
}

namespace {
LoginGate::Outcome Refused(int status, std::string error) {
  LoginGate::Outcome out;
  out.status = status;
  out.error = std::move(error);
  return out;
}
}  // namespace

LoginGate::Outcome LoginGate::Login(const std::string& name, const std::string& password,
                                    const std::string& address) {
  const std::string wrong = "wrong name or password";
  // Names longer than any account's are all one to the counts.
  const std::string name_key = name.substr(0, model::kMaxAccountNameChars + 1);
  if (Error err = StartSodium()) return Refused(503, err.message());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    bool full = address_failures_.size() >= limits_.max_tracked ||
                name_failures_.size() >= limits_.max_tracked;
    if (full || OverLimit(address_failures_, address, limits_.failures_per_address, now) ||
        OverLimit(name_failures_, name_key, limits_.failures_per_name, now))
      return Refused(429, "too many failed logins; try again later");
  }
  std::optional<std::string> hash;
  std::string role;
  // An Error tests true when something is wrong, so this branch is for well-formed input only.
  // Otherwise hash stays unset and the decoy check below runs, giving the same 401 as an unknown
  // name.
  if (!CheckAccountName(name) && !CheckPassword(password)) {
    auto rows = pool_->Query(
        "SELECT role, password_hash FROM " + AccountTable() + " WHERE name = $1", {name});
    // A database failure says nothing about the password, so it is not counted.
    if (rows.err) return Refused(503, "accounts could not be read");
    if (!rows.value.rows.empty()) {
      role = rows.value.rows[0][0].value_or("");
      hash = rows.value.rows[0][1].value_or("");
    }
  }
  const model::AccountRole* known = model::FindAccountRole(role);
  // Verify is called first so that its work is done even for an account whose role is unknown.
  if (!Verify(hash, password) || !known) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    CountFailure(address_failures_, address, now);
    CountFailure(name_failures_, name_key, now);
    return Refused(401, wrong);
  }
  unsigned char raw[kTokenBytes];
  randombytes_buf(raw, sizeof raw);
  char hex[2 * kTokenBytes + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  Outcome out;
  out.status = 200;
  out.token = hex;
  out.who = {name, known};
  sodium_memzero(hex, sizeof hex);
  // mutex_ is taken again only now, so the query and the slow check did not hold up other
  // requests' Lookup.
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  // Having passed CheckAccountName, the name is within the length limit, so it equals name_key.
  // The address's failures stay, so one good login does not clear the failures counted from there
  // on other names.
  name_failures_.erase(name);
  if (sessions_.size() >= limits_.max_sessions) {
    std::erase_if(sessions_,
                  [&](const auto& s) { return now - s.second.used >= limits_.session_idle; });
    // Still full after the idle sessions went: ending the least recently used one leaves room for
    // the one added below.
    if (sessions_.size() >= limits_.max_sessions) {
      auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](auto& a, auto& b) {
        return a.second.used < b.second.used;
      });
      sessions_.erase(oldest);
    }
  }
  sessions_[SessionKey(out.token)] = {name, now};
  return out;
}

Result<std::optional<SignedIn>> LoginGate::Lookup(std::string_view token) {
  const std::string key = SessionKey(token);
  if (key.empty()) return {std::nullopt, Error()};
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return {std::nullopt, Error()};
    const Clock::time_point now = Clock::now();
    if (now - it->second.used >= limits_.session_idle) {
      sessions_.erase(it);
      return {std::nullopt, Error()};
    }
    it->second.used = now;
    name = it->second.name;
  }
  // The role as it is now: a role changed or an account removed takes
  // effect at the session's next request.
  auto rows = pool_->Query("SELECT role FROM " + AccountTable() + " WHERE name = $1", {name});
  // The session is kept on a database error, so the client need not log in again once the database
  // recovers.
  if (rows.err) return {std::nullopt, Error::Unavailable("accounts could not be read")};
  const model::AccountRole* role = rows.value.rows.empty()
                                       ? nullptr
                                       : model::FindAccountRole(rows.value.rows[0][0].value_or(""));
  if (!role) {
    // Logout locks mutex_, which is not recursive, so it can only be called after the block above
    // has released it.
    Logout(token);
    return {std::nullopt, Error()};
  }
  return {SignedIn{name, role}, Error()};
}

void LoginGate::Logout(std::string_view token) {
  const std::string key = SessionKey(token);
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(key);
}

}  // namespace velmora::cli
