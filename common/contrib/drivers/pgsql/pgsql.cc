#include "common/contrib/drivers/pgsql/pgsql.h"

#include <memory>
#include <regex>

#include "common/zovi/zovidb/query.h"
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

Result<std::string> FromKeys(const DatabaseNode& node) {
  Builder b;
  b.Add("user", node.user);
  b.Add("password", node.pass);
  b.Add("host", node.host);
  b.Add("port", node.port);
  if (!node.name.empty()) b.Add("dbname", node.name);
  b.Add("sslmode", "disable");
  if (!node.timezone.empty()) b.Add("timezone", node.timezone);
  if (!node.extra.empty()) {
    auto pairs = zovidb::ParseQuery(node.extra);
    if (pairs.err) return {{}, pairs.err};
    for (const auto& [key, value] : pairs.value) b.Add(key, value);
  }
  std::string out = b.Finish();
  out.erase(0, 1);  // every pair starts with a blank
  return {out, Error()};
}

}  // namespace

Result<std::string> ConnString(const DatabaseNode& node) {
  if (!node.link.empty() && !zovidb::IsFrameworkLink(node)) return {FromLink(node), Error()};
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
