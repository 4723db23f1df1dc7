// The accounts of `velmora serve` and their logins.
//
// An account is a name, a role (model/account_table.h) and a password kept
// only as an Argon2id hash (libsodium's crypto_pwhash_str, at
// kPasswordOpsLimit and kPasswordMemLimit).  A login answers a session
// token; the server keeps only the token's hash, and a session unused for
// LoginLimits::session_idle ends.  Failed logins are counted per client
// address and per name asked for, whether or not an account has it, and
// refused once over their limits, without a hash being computed.  No
// password, hash or token is ever part of an error or a log line.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"
#include "modules/config/model/account_table.h"
#include "platform/pg/pg.h"

namespace velmora::cli {

// Passwords: at least one byte, at most this many.
inline constexpr size_t kMaxPasswordBytes = 1024;
// Argon2id work per hash: libsodium's "interactive" settings, 2 passes
// over 64 MiB.  Checks run one at a time, so logins never hold more than
// one such buffer.
extern const unsigned long long kPasswordOpsLimit;
extern const size_t kPasswordMemLimit;

// An error (kInvalidInput) saying what is wrong with a name: 1 to 64
// characters of letters, digits, '.', '_' and '-', starting with a letter
// or digit; "local" is what history says without accounts, so it is kept.
Error CheckAccountName(std::string_view name);
// An error (kInvalidInput) when a password is empty or too long.  Never
// quotes the password.
Error CheckPassword(std::string_view password);

// crypto_pwhash_str of `password`; an error when the library cannot start
// or the hash cannot be made (out of memory).
Result<std::string> HashPassword(std::string_view password);

struct Account {
  std::string name;
  std::string role;
  std::string created_at;  // as the database writes it
};

// The account table (model::kAccountTable).  Errors never carry a hash.
Error AddAccount(pg::Pool& pool, const std::string& name, const std::string& role,
                 const std::string& hash);  // kInvalidInput when the name is taken
Result<std::vector<Account>> ListAccounts(pg::Pool& pool);
Error RemoveAccount(pg::Pool& pool, const std::string& name);  // kNotFound when there is none
Error SetAccountRole(pg::Pool& pool, const std::string& name, const std::string& role);
Result<size_t> CountAccounts(pg::Pool& pool);

struct LoginLimits {
  std::chrono::seconds session_idle{30 * 60};
  size_t max_sessions = 10000;  // beyond it the least recently used ends
  std::chrono::seconds failure_window{15 * 60};
  size_t failures_per_address = 20;
  size_t failures_per_name = 5;
  size_t max_tracked = 100000;  // addresses and names counted at once
};

// Who a valid session is, with the role the account has now.
struct SignedIn {
  std::string name;
  const model::AccountRole* role = nullptr;
};

class LoginGate {
 public:
  explicit LoginGate(std::shared_ptr<pg::Pool> pool, LoginLimits limits = {});

  struct Outcome {
    int status = 0;     // 200, 401 (wrong), 429 (over a limit), 503 (database)
    std::string error;  // for the client: never says whether the name exists
    std::string token;  // on 200: the session cookie's value
    SignedIn who;       // on 200
  };
  Outcome Login(const std::string& name, const std::string& password, const std::string& address);

  // The session of a cookie's token, its account's role read now; none when
  // the token is unknown, expired or its account gone.  An error when the
  // database did not answer.
  Result<std::optional<SignedIn>> Lookup(std::string_view token);
  void Logout(std::string_view token);

  const LoginLimits& limits() const { return limits_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Session {
    std::string name;
    Clock::time_point used;
  };
  // The key sessions are kept under: the hash of the token; empty when
  // the token is not one this gate makes.
  static std::string SessionKey(std::string_view token);
  // Whether `key` has had its limit of failures within the window.
  bool OverLimit(std::map<std::string, std::vector<Clock::time_point>>& failures,
                 const std::string& key, size_t limit, Clock::time_point now);
  void CountFailure(std::map<std::string, std::vector<Clock::time_point>>& failures,
                    const std::string& key, Clock::time_point now);
  bool Verify(const std::optional<std::string>& hash, const std::string& password);

  std::shared_ptr<pg::Pool> pool_;
  const LoginLimits limits_;
  std::mutex mutex_;  // sessions and failures
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::vector<Clock::time_point>> address_failures_;
  std::map<std::string, std::vector<Clock::time_point>> name_failures_;
  std::mutex verify_mutex_;  // one hash check at a time
  std::string decoy_hash_;   // checked for unknown names, so they take as long
};

}  // namespace velmora::cli
