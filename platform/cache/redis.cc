/*
 * Talks to a Redis server through hiredis and offers it as storage for a cache. Settings are bound
 * from a configuration section by a table of fields, then NewRedisClient refuses unsupported
 * modes, parses the address and dials the first connections. Each command borrows a connection
 * from a pool, runs on it outside the lock and gives it back, or has it closed when it broke. The
 * adapter at the end turns each cache operation into one such command.
 */
#include "platform/cache/redis.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <variant>

#include <hiredis/hiredis.h>

#include "common/utils/ascii.h"
#include "platform/cron/duration.h"

namespace velmora::cache {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using velmora::config::Value;

// The defaults below stand in for settings that are zero or negative, so a time-out cannot be
// switched off by setting it to 0.
constexpr milliseconds kDefaultDialTimeout{5000};
constexpr milliseconds kDefaultIoTimeout{3000};
constexpr milliseconds kDefaultWaitTimeout{3000};
constexpr int kDefaultMaxIdle = 2;
constexpr int kDefaultPort = 6379;

// ---- binding ----------------------------------------------------------

using FieldRef = std::variant<std::string RedisSettings::*, int RedisSettings::*,
                              bool RedisSettings::*, milliseconds RedisSettings::*>;

// Ties one configuration key to one member of the settings; the member's type decides how the
// value is converted.
struct Field {
  std::string_view key;   // the configuration key
  std::string_view name;  // the record's field name
  FieldRef ref;
};

// A new setting needs a row here to be read at all. Modes the client lacks are listed too, so that
// CheckSupported sees them and can refuse them.
const Field kFields[] = {
    {"address", "Address", &RedisSettings::Address},
    {"db", "Db", &RedisSettings::Db},
    {"user", "User", &RedisSettings::User},
    {"pass", "Pass", &RedisSettings::Pass},
    {"sentinel_user", "SentinelUser", &RedisSettings::SentinelUser},
    {"sentinel_pass", "SentinelPass", &RedisSettings::SentinelPass},
    {"minIdle", "MinIdle", &RedisSettings::MinIdle},
    {"maxIdle", "MaxIdle", &RedisSettings::MaxIdle},
    {"maxActive", "MaxActive", &RedisSettings::MaxActive},
    {"maxConnLifetime", "MaxConnLifetime", &RedisSettings::MaxConnLifetime},
    {"idleTimeout", "IdleTimeout", &RedisSettings::IdleTimeout},
    {"waitTimeout", "WaitTimeout", &RedisSettings::WaitTimeout},
    {"dialTimeout", "DialTimeout", &RedisSettings::DialTimeout},
    {"readTimeout", "ReadTimeout", &RedisSettings::ReadTimeout},
    {"writeTimeout", "WriteTimeout", &RedisSettings::WriteTimeout},
    {"masterName", "MasterName", &RedisSettings::MasterName},
    {"tls", "TLS", &RedisSettings::TLS},
    {"tlsSkipVerify", "TLSSkipVerify", &RedisSettings::TLSSkipVerify},
    {"slaveOnly", "SlaveOnly", &RedisSettings::SlaveOnly},
    {"cluster", "Cluster", &RedisSettings::Cluster},
    {"protocol", "Protocol", &RedisSettings::Protocol},
};

// Each Bind* function sets `out` from `v`, or leaves it alone and says why
// it cannot (the reason is shown after the key in a warning).
using BindProblem = std::string;  // empty: bound

BindProblem BindText(const Value& v, std::string* out) {
  // Other scalars are turned into text, so a password written as a bare number still binds.
  if (v.is_section() || v.is_list() || v.is_null()) return "not a text";
  *out = v.ToText();
  return {};
}

// A number that does not fit an int (db = 4294967297, 1e300) leaves the
// setting at zero rather than being narrowed to some other value.
BindProblem BindInt(const Value& v, int* out) {
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  const BindProblem too_big = "the number does not fit an integer setting";
  if (v.kind() == Value::Kind::kInt) {
    if (v.int_value() < kMin || v.int_value() > kMax) return too_big;
    *out = static_cast<int>(v.int_value());
    return {};
  }
  if (v.kind() == Value::Kind::kFloat) {
    const double f = v.float_value();
    // 3.0 binds as 3 and 3.5 is refused. NaN is unequal to itself and stops here, while an
    // infinity passes and fails the range check next.
    if (f != std::trunc(f)) return "not a whole number";
    if (!(f >= kMin && f <= kMax)) return too_big;
    *out = static_cast<int>(f);
    return {};
  }
  if (!v.is_text()) return "not a number";
  const std::string& t = v.text();
  int n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec == std::errc::result_out_of_range) return too_big;
  // from_chars stops at the first character that is not part of the number, so "12x" is caught by
  // `end`. It skips no blanks either: " 12" is refused.
  if (ec != std::errc() || end != t.data() + t.size()) return "not a whole number";
  *out = n;
  return {};
}

BindProblem BindBool(const Value& v, bool* out) {
  if (v.is_bool() || v.is_number()) {
    *out = v.ToBool();
    return {};
  }
  if (!v.is_text()) return "not a boolean";
  // Lowercased first, so "Yes" and "ON" bind as well.
  std::string t = ascii::Lower(v.text());
  if (t == "true" || t == "1" || t == "yes" || t == "on") {
    *out = true;
  } else if (t == "false" || t == "0" || t == "no" || t == "off") {
    *out = false;
  } else {
    return "not a boolean";
  }
  return {};
}

BindProblem BindDuration(const Value& v, milliseconds* out) {
  // Seconds beyond what milliseconds can count are refused, not wrapped.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000;
  const BindProblem too_long = "the duration does not fit";
  // A bare number is in seconds: 5 gives 5000 ms, and as a float 0.25 gives 250 ms.
  if (v.kind() == Value::Kind::kInt) {
    if (v.int_value() < 0) return "a negative duration";
    if (v.int_value() > kMaxSeconds) return too_long;
    *out = std::chrono::seconds(v.int_value());
    return {};
  }
  if (v.kind() == Value::Kind::kFloat) {
    if (v.float_value() < 0) return "a negative duration";
    // Written as a negation so that NaN is refused too. Below 1e15 seconds the product with 1000
    // stays under 1e18, which an int64_t can hold.
    if (!(v.float_value() < 1e15)) return too_long;
    *out = milliseconds(static_cast<int64_t>(v.float_value() * 1000));
    return {};
  }
  if (!v.is_text()) return "not a duration";
  auto parsed = cron::ParseDuration(v.text());
  // The parser's own message becomes the reason shown in the warning.
  if (parsed.err) return parsed.err.message();
  *out = parsed.value;
  return {};
}

BindProblem BindField(const Field& f, const Value& v, RedisSettings* out) {
  // The type of the member pointer picks one of the four conversions at compile time. A setting of
  // another type needs a new alternative in FieldRef and a line here.
  return std::visit(
      [&](auto member) {
        auto& target = out->*member;
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, std::string>) return BindText(v, &target);
        if constexpr (std::is_same_v<T, int>) return BindInt(v, &target);
        if constexpr (std::is_same_v<T, bool>) return BindBool(v, &target);
        if constexpr (std::is_same_v<T, milliseconds>) return BindDuration(v, &target);
      },
      f.ref);
}

// ---- connections ------------------------------------------------------

timeval ToTimeval(milliseconds d) {
  // A socket time-out of zero means waiting forever, so anything under a millisecond is raised to
  // one. Dial relies on this when connecting has used up its time and the rest is zero or
  // negative.
  if (d < milliseconds(1)) d = milliseconds(1);
  // 1500 ms becomes 1 second and 500000 microseconds.
  return timeval{static_cast<time_t>(d.count() / 1000),
                 static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

milliseconds OrDefault(milliseconds v, milliseconds fallback) {
  return v > milliseconds(0) ? v : fallback;
}

struct Endpoint {
  std::string host;  // or socket path
  int port = 0;      // 0 for a Unix socket
};

Result<Endpoint> ParseAddress(const std::string& address) {
  if (address.empty()) return {{"127.0.0.1", kDefaultPort}, {}};
  if (address.front() == '/') return {{address, 0}, {}};
  std::string host = address;
  std::string port;
  // An IPv6 address has colons of its own and the other branch splits at the last colon, so it
  // must come in brackets: "[::1]:7000" gives host ::1 and port 7000.
  if (address.front() == '[') {  // [v6]:port
    size_t close = address.find(']');
    if (close == std::string::npos)
      return {{}, Error("redis: invalid address \"" + address + "\"")};
    host = address.substr(1, close - 1);
    if (close + 1 < address.size() && address[close + 1] == ':') port = address.substr(close + 2);
  } else if (size_t colon = address.rfind(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  if (host.empty()) host = "127.0.0.1";
  int n = kDefaultPort;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    // The whole port text must be a number from 1 to 65535; "70a" or "0" fails rather than falling
    // back to the default.
    if (ec != std::errc() || end != port.data() + port.size() || n <= 0 || n > 65535) {
      return {{}, Error("redis: invalid port in address \"" + address + "\"")};
    }
  }
  return {{host, n}, {}};
}

// Refuses what this client cannot do instead of quietly doing something else.
Error CheckSupported(const RedisSettings& s) {
  if (s.Cluster) return Error("redis: cluster mode is not supported by this client");
  if (!s.MasterName.empty() || !s.SentinelUser.empty() || !s.SentinelPass.empty()) {
    return Error(
        "redis: sentinel mode (masterName, sentinel_user, sentinel_pass) is not supported by this "
        "client");
  }
  if (s.TLS || s.TLSSkipVerify) return Error("redis: TLS is not supported by this client");
  if (s.SlaveOnly)
    return Error("redis: replica-only mode (slaveOnly) is not supported by this client");
  // Zero is the unset value and means the same as 2: Dial sends no HELLO, so the connection stays
  // on RESP2.
  if (s.Protocol != 0 && s.Protocol != 2) {
    return Error("redis: protocol " + std::to_string(s.Protocol) +
                 " is not supported by this client (only 2)");
  }
  if (s.Db < 0) return Error("redis: invalid database number " + std::to_string(s.Db));
  return {};
}

// Copies a hiredis reply, nested arrays included, so that the original can be freed. Strings are
// copied by length and may hold NUL bytes. Types not listed, nil among them, leave the result as
// default constructed.
RedisReply Convert(const redisReply* r) {
  RedisReply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.type = RedisReply::Type::kString;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = RedisReply::Type::kStatus;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = RedisReply::Type::kInteger;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::kArray;
      for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
      break;
    default:
      break;
  }
  return out;
}

// A plain handle that frees nothing when it is copied or dropped. The context belongs either to
// the idle list or to the one caller that acquired it, and must be freed exactly once.
struct Conn {
  redisContext* ctx = nullptr;
  Clock::time_point created;
  Clock::time_point last_used;
};

void IgnoreSigpipeIfDefault() {
  struct sigaction current {};
  // Writing to a socket the server has closed raises SIGPIPE, which by default ends the process.
  // Ignored, the write fails with an error instead. A handler the program installed itself is left
  // in place.
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
}
}  // namespace

std::vector<std::string_view> RedisSettingKeys() {
  std::vector<std::string_view> keys;
  for (const Field& f : kFields) keys.push_back(f.key);
  return keys;
}

std::vector<std::string> BindRedisSettings(const Value& section, RedisSettings* out) {
  std::vector<std::string> skipped;
  if (!section.is_section()) return skipped;
  // Keys that match no field are passed over silently. When two keys match the same field, the
  // later one in the section wins.
  for (const auto& [key, value] : section.section()) {
    for (const Field& f : kFields) {
      if (key == f.key || config::LooseKeyEqual(key, f.name)) {
        BindProblem problem = BindField(f, value, out);
        if (!problem.empty())
          skipped.push_back(key + ": " + problem + "; the setting stays at zero");
        break;
      }
    }
  }
  return skipped;
}

// The connection pool. `mu` guards `idle` and `open`, while the settings and the endpoint are
// filled in before the client is handed out and only read after that.
struct RedisClient::Impl {
  RedisSettings s;
  Endpoint endpoint;
  std::mutex mu;
  std::condition_variable freed;
  std::vector<Conn> idle;
  // Connections still being dialed count as well, so parallel callers cannot go past maxActive
  // together.
  int open = 0;  // idle plus in use

  // Error text with the password masked, should a server ever echo it.
  Error Clean(std::string text) const {
    for (const std::string* secret : {&s.Pass}) {
      if (secret->empty()) continue;
      for (size_t at; (at = text.find(*secret)) != std::string::npos;)
        text.replace(at, secret->size(), "***");
    }
    return Error(std::move(text));
  }

  std::string Where() const {
    return endpoint.port ? endpoint.host + ":" + std::to_string(endpoint.port) : endpoint.host;
  }

  // Sends a command on a raw connection; `broken` tells whether the
  // connection is still usable.
  Result<RedisReply> Command(redisContext* ctx, const std::vector<std::string_view>& args,
                             bool* broken) const {
    // Arguments go out as pointer and length, so keys and values with blanks or NUL bytes need no
    // quoting.
    std::vector<const char*> argv;
    std::vector<size_t> argvlen;
    for (auto a : args) {
      argv.push_back(a.data());
      argvlen.push_back(a.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(ctx, static_cast<int>(args.size()), argv.data(), argvlen.data()));
    std::string name = args.empty() ? "" : std::string(args[0]);
    // No reply means the connection failed or timed out, and hiredis does not allow such a context
    // to be used again. An error reply from the server, handled further down, leaves the
    // connection usable.
    if (!reply) {
      *broken = true;
      std::string why = ctx->errstr[0] ? ctx->errstr : "connection lost";
      return {{}, Clean("redis " + Where() + ": " + name + ": " + why)};
    }
    *broken = false;
    Result<RedisReply> out;
    if (reply->type == REDIS_REPLY_ERROR) {
      out.err =
          Clean("redis " + Where() + ": " + name + ": " + std::string(reply->str, reply->len));
    } else {
      // Converted before the free below, since the reply's strings belong to hiredis.
      out.value = Convert(reply);
    }
    freeReplyObject(reply);
    return out;
  }

  // Connects, authenticates, selects the database and pings within the
  // dial time-out.
  Result<redisContext*> Dial() const {
    auto dial_timeout = OrDefault(s.DialTimeout, kDefaultDialTimeout);
    auto deadline = Clock::now() + dial_timeout;
    timeval tv = ToTimeval(dial_timeout);
    redisContext* ctx = endpoint.port
                            ? redisConnectWithTimeout(endpoint.host.c_str(), endpoint.port, tv)
                            : redisConnectUnixWithTimeout(endpoint.host.c_str(), tv);
    if (!ctx) return {nullptr, Error("redis " + Where() + ": connect: out of memory")};
    if (ctx->err) {
      // The message lies inside the context, so it is copied before the context is freed. A failed
      // connect still returns a context that has to be freed.
      Error err = Clean("redis " + Where() + ": connect: " + ctx->errstr);
      redisFree(ctx);
      return {nullptr, err};
    }
    // The handshake's reads and writes are each limited to what connecting left over: with 5000 ms
    // and 1200 ms spent, 3800 ms.
    auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    redisSetTimeout(ctx, ToTimeval(remaining));

    // The order matters: a server with a password refuses SELECT and PING until AUTH has passed.
    // Without a password and with database 0, PING is the only command and shows that the server
    // answers.
    std::vector<std::vector<std::string_view>> handshake;
    if (!s.Pass.empty()) {
      if (s.User.empty()) {
        handshake.push_back({"AUTH", s.Pass});
      } else {
        handshake.push_back({"AUTH", s.User, s.Pass});
      }
    }
    // Kept in a variable because the handshake holds only views of its arguments.
    std::string db = std::to_string(s.Db);
    if (s.Db != 0) handshake.push_back({"SELECT", db});
    handshake.push_back({"PING"});
    for (const auto& cmd : handshake) {
      bool broken = false;
      auto r = Command(ctx, cmd, &broken);
      if (r.err) {
        redisFree(ctx);
        return {nullptr, r.err};
      }
    }
    // One time-out covers both directions, so the longer of the two applies: a read time-out of
    // 1000 ms with the write time-out unset gives 3000 ms.
    auto io = std::max(OrDefault(s.ReadTimeout, kDefaultIoTimeout),
                       OrDefault(s.WriteTimeout, kDefaultIoTimeout));
    redisSetTimeout(ctx, ToTimeval(io));
    return {ctx, {}};
  }

  // Either limit is off when it is zero. Lifetime counts from the dial, idle time from the last
  // release.
  bool Stale(const Conn& c, Clock::time_point now) const {
    if (s.MaxConnLifetime > milliseconds(0) && now - c.created >= s.MaxConnLifetime) return true;
    return s.IdleTimeout > milliseconds(0) && now - c.last_used >= s.IdleTimeout;
  }

  // Hands out the most recently released idle connection, else dials a new one if maxActive
  // allows, else waits. The deadline is set once, so repeated wake-ups do not extend the wait.
  Result<Conn> Acquire() {
    std::unique_lock lock(mu);
    auto deadline = Clock::now() + OrDefault(s.WaitTimeout, kDefaultWaitTimeout);
    for (;;) {
      while (!idle.empty()) {
        Conn c = idle.back();
        idle.pop_back();
        if (!Stale(c, Clock::now())) return {c, {}};
        // A stale connection is closed when its turn comes, which also frees its slot for the dial
        // further down.
        redisFree(c.ctx);
        --open;
      }
      if (s.MaxActive <= 0 || open < s.MaxActive) break;
      // Even after a time-out the pool is looked at again, so a connection or slot freed at the
      // last moment is still used. Other wake-ups simply go round the loop.
      if (freed.wait_until(lock, deadline) == std::cv_status::timeout && idle.empty() &&
          open >= s.MaxActive) {
        return {{}, Error("redis " + Where() + ": no free connection within the wait time-out")};
      }
    }
    // The slot is taken before the lock is dropped, and the dial runs without the lock so that a
    // slow connect does not hold up callers who could use an idle connection.
    ++open;
    lock.unlock();
    auto dialed = Dial();
    if (dialed.err) {
      // Gives the slot back and wakes a waiter; the empty Conn has no context to free.
      Release(Conn{}, true);
      return {{}, dialed.err};
    }
    auto now = Clock::now();
    return {Conn{dialed.value, now, now}, {}};
  }

  // Must be called exactly once for every successful Acquire, or `open` drifts and slots are lost.
  void Release(Conn c, bool broken) {
    std::lock_guard lock(mu);
    // Stamped before the Stale check, so here only the lifetime limit can close a connection,
    // never the idle one.
    c.last_used = Clock::now();
    int max_idle = s.MaxIdle > 0 ? s.MaxIdle : kDefaultMaxIdle;
    // With maxIdle unset two are kept: when five parallel calls finish, the first two connections
    // stay open and the other three are closed.
    if (broken || Stale(c, c.last_used) || static_cast<int>(idle.size()) >= max_idle) {
      if (c.ctx) redisFree(c.ctx);
      --open;
    } else {
      idle.push_back(c);
    }
    // Whether the connection was kept or closed, one waiter can now go on, with it or with its
    // slot.
    freed.notify_one();
  }

  // Closes idle connections only. One that is lent out is not in the list, so the client must
  // outlive its running calls.
  ~Impl() {
    for (Conn& c : idle) redisFree(c.ctx);
  }
};

RedisClient::RedisClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RedisClient::~RedisClient() = default;

const RedisSettings& RedisClient::settings() const { return impl_->s; }

// Sends the command once and never repeats it: after a lost connection the caller gets the error,
// and whether the server ran the command is not known. May block for the wait time-out, a dial and
// the command itself.
Result<RedisReply> RedisClient::Do(const std::vector<std::string_view>& args) {
  if (args.empty()) return {{}, Error("redis: empty command")};
  auto conn = impl_->Acquire();
  if (conn.err) return {{}, conn.err};
  bool broken = false;
  auto reply = impl_->Command(conn.value.ctx, args, &broken);
  impl_->Release(conn.value, broken);
  return reply;
}

Error RedisClient::Ping() { return Do({"PING"}).err; }

Result<std::shared_ptr<RedisClient>> NewRedisClient(const RedisSettings& settings) {
  if (Error err = CheckSupported(settings)) return {nullptr, err};
  auto endpoint = ParseAddress(settings.Address);
  if (endpoint.err) return {nullptr, endpoint.err};
  // Done before the first dial, since even the handshake may write to a closed socket.
  IgnoreSigpipeIfDefault();

  auto impl = std::make_unique<RedisClient::Impl>();
  impl->s = settings;
  impl->endpoint = endpoint.value;
  std::shared_ptr<RedisClient> client(new RedisClient(std::move(impl)));
  // Dial at least one connection now so a bad address or password stops
  // start-up instead of failing the first cache call.
  // At most maxActive of them: more would wait for a free slot that never
  // comes until the wait time-out.
  std::vector<Conn> warm;
  // minIdle 0 still dials one; minIdle 5 with maxActive 3 dials three.
  int dial = std::max(1, settings.MinIdle);
  if (settings.MaxActive > 0) dial = std::min(dial, settings.MaxActive);
  for (int i = 0; i < dial; ++i) {
    auto conn = client->impl_->Acquire();
    if (conn.err) {
      // Back in the pool, the connections are freed along with the client, which goes away on this
      // return.
      for (Conn& c : warm) client->impl_->Release(c, false);
      return {nullptr, conn.err};
    }
    // All are held until the last is dialed. Released one by one, the next Acquire would get the
    // same connection back instead of dialing another.
    warm.push_back(conn.value);
  }
  for (Conn& c : warm) client->impl_->Release(c, false);
  return {client, {}};
}

// ---- cache storage ----------------------------------------------------

namespace {
// Leaves expiry to the server and keeps no state but the client, whose pool lets several threads
// call it at once.
class RedisAdapter : public Adapter {
 public:
  explicit RedisAdapter(std::shared_ptr<RedisClient> client) : client_(std::move(client)) {}

  Result<std::optional<std::string>> Get(std::string_view key) override {
    auto r = client_->Do({"GET", key});
    if (r.err) return {std::nullopt, r.err};
    // Nil is told apart from an empty string, so a stored "" comes back as a value and not as
    // absent.
    if (r.value.type == RedisReply::Type::kNil) return {std::nullopt, {}};
    return {std::move(r.value.str), {}};
  }

  Error Set(std::string_view key, std::string value, milliseconds ttl) override {
    // A plain SET also clears any expiry the key had, so a new value without a time to live really
    // stays.
    if (ttl <= milliseconds(0)) return client_->Do({"SET", key, value}).err;
    // Needs a name because the command holds only a view of it until it has been sent.
    std::string px = std::to_string(ttl.count());
    return client_->Do({"SET", key, value, "PX", px}).err;
  }

  // DEL of an absent key replies 0, which is not an error.
  Error Remove(std::string_view key) override { return client_->Do({"DEL", key}).err; }

  Result<bool> Contains(std::string_view key) override {
    auto r = client_->Do({"EXISTS", key});
    if (r.err) return {false, r.err};
    // EXISTS replies with the number of keys found, here 0 or 1.
    return {r.value.integer > 0, {}};
  }

 private:
  std::shared_ptr<RedisClient> client_;
};
}  // namespace

std::shared_ptr<Adapter> NewRedisAdapter(std::shared_ptr<RedisClient> client) {
  return std::make_shared<RedisAdapter>(std::move(client));
}

}  // namespace velmora::cache
