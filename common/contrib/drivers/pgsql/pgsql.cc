#include "common/contrib/drivers/pgsql/pgsql.h"

#include <memory>
#include <regex>

#include "common/zovi/zovidb/query.h"
#include "platform/config/value.h"
#include "platform/pg/conninfo.h"
#include "platform/pg/pglog.h"

namespace velmora::pgsql {
namespace {

using zovidb::DatabaseNode;

std::string FromLink(const DatabaseNode& node) {
  if (node.name.empty()) return node.link;
  static const std::regex* dbname = new std::regex(R"(dbname=[\w\.\-]+)");
  std::string replacement = "dbname=" + pg::QuoteConnValue(node.name);
  // "$" would start a back-reference in the replacement text.
  std::string escaped;
  for (char c : replacement) {
    if (c == '$') escaped += '$';
    escaped += c;
  }
  return std::regex_replace(node.link, *dbname, escaped);
}

// Settings libpq knows go in as pairs; the others are the server's
// run-time settings and travel together in "options".
struct Builder {
  std::string conninfo;
  std::string options;

  void Add(std::string_view key, std::string_view value) {
    if (pg::IsConnKeyword(key) && key != "options") {
      conninfo += pg::ConnPair(key, value);
      return;
    }
    if (key == "options") {
      if (!options.empty()) options += ' ';
      options += value;
      return;
    }
    if (!options.empty()) options += ' ';
    options += pg::RuntimeSetting(key, value);
  }

  std::string Finish() const {
    if (options.empty()) return conninfo;
    return conninfo + pg::ConnPair("options", options);
  }
};

// Node settings that a query string (the link's or `extra`) may carry but
// that are no connection setting: they select or describe the node, and
// sent on they would fail the connection ("unrecognized configuration
// parameter"), switch the session's role or copy the password into
// "options".
bool IsNodeOnlyKey(std::string_view key) {
  for (std::string_view k : {"type", "link", "pass", "name", "extra", "role", "weight", "protocol"})
    if (config::LooseKeyEqual(key, k)) return true;
  return false;
}

// Keys a framework-form link's query sets on the node, which the string
// then takes from the node.
bool IsNodeConnKey(std::string_view key) {
  for (std::string_view k : {"host", "port", "user", "timezone"})
    if (config::LooseKeyEqual(key, k)) return true;
  return false;
}

// libpq reads a connection string up to its first NUL: anything after it,
// sslmode=require included, would silently be lost.
Error RefuseNul(std::string_view key, std::string_view value) {
  if (value.find('\0') == std::string_view::npos) return Error();
  return Error("database setting \"" + std::string(key) +
               "\" holds a NUL character, which a connection string cannot carry");
}

Result<std::string> FromKeys(const DatabaseNode& node) {
  const std::pair<std::string_view, const std::string*> keys[] = {
      {"user", &node.user}, {"password", &node.pass}, {"host", &node.host},
      {"port", &node.port}, {"dbname", &node.name},
  };
  Builder b;
  // Left-out settings stay out, so libpq falls back to PGHOST, PGUSER,
  // PGPASSWORD, the password file and its own defaults.
  for (const auto& [key, value] : keys) {
    if (Error err = RefuseNul(key == "dbname" ? "name" : key == "password" ? "pass" : key, *value))
      return {{}, err};
    if (!value->empty()) b.Add(key, *value);
  }
  b.Add("sslmode", "disable");
  if (Error err = RefuseNul("timezone", node.timezone)) return {{}, err};
  if (!node.timezone.empty()) b.Add("timezone", node.timezone);
  if (!node.extra.empty()) {
    auto pairs = zovidb::ParseQuery(node.extra);
    if (pairs.err) return {{}, pairs.err};
    const bool from_link = zovidb::IsFrameworkLink(node);
    for (const auto& [key, value] : pairs.value) {
      if (Error err = RefuseNul("extra: " + key, key + value)) return {{}, err};
      if (IsNodeOnlyKey(key) || (from_link && IsNodeConnKey(key))) continue;
      b.Add(key, value);
    }
  }
  std::string out = b.Finish();
  out.erase(0, 1);  // every pair starts with a blank
  return {out, Error()};
}

}  // namespace

Result<std::string> ConnString(const DatabaseNode& node) {
  if (!node.link.empty() && !zovidb::IsFrameworkLink(node)) {
    if (Error err = RefuseNul("link", node.link)) return {{}, err};
    if (Error err = RefuseNul("name", node.name)) return {{}, err};
    return {FromLink(node), Error()};
  }
  return FromKeys(node);
}

Result<zovidb::Handle> DriverPgsql::GetConn(const DatabaseNode& node) const {
  auto conninfo = ConnString(node);
  if (conninfo.err) return {nullptr, conninfo.err};
  pg::PoolOptions options;
  options.secrets.push_back(node.pass);
  auto pool = pg::Pool::Open(conninfo.value, options);
  if (pool.err) {
    pg::log::Error("failed to initialize database, got error " + pool.err.message());
    return {nullptr, pool.err};
  }
  return pool;
}

void Init() {
  static constexpr const char* kTypeNames[] = {kTypeName};
  for (const char* name : kTypeNames) zovidb::Register(name, std::make_shared<DriverPgsql>());
}

}  // namespace velmora::pgsql
