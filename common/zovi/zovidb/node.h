// The settings of one database node, and how a node is read from a section
// of the `database` configuration and completed from its `link`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"
#include "platform/config/value.h"

namespace velmora::zovidb {

// Each text is empty when the key is absent.  Other keys a node may carry
// (debug, prefix, maxIdle, timeouts, ...) are accepted and ignored: they do
// not change the connection that is opened.
struct DatabaseNode {
  std::string type{};  // driver name in the registry ("pgsql")
  std::string link{};  // the whole connection in one string
  std::string host{};
  std::string port{};
  std::string user{};
  std::string pass{};
  std::string name{};      // database name
  std::string timezone{};  // handed to the connection's session
  std::string extra{};     // further parameters as a URL query string
  std::string role{};      // "slave" marks a replica; anything else a master
  std::string protocol{};  // set from `link` only
  int64_t weight = 0;      // share among several masters; below 0 counts as 0

  bool is_replica() const { return role == "slave"; }
};

// The form a `link` must have, as shown to whoever wrote a bad one.
inline constexpr std::string_view kLinkForm =
    "type:username:password@protocol(host:port)/dbname?param1=value1&...&paramN=valueN";

// Links longer than this are refused as not in kLinkForm: matching the form
// recurses once per character and would exhaust the stack on a long enough
// text, far beyond any real connection string.
inline constexpr size_t kMaxLinkLength = 4096;

// The keys ReadNode takes (the text settings and `weight`), and the keys a
// node accepts without any effect on the connection (debug, prefix,
// maxIdle, time-outs, ...); both as written in the documentation.
const std::vector<std::string_view>& NodeKeys();
const std::vector<std::string_view>& IgnoredNodeKeys();

// Reads a node from a configuration section: each member whose key names a
// node setting, exactly or loosely ("Pass", "time_zone"), sets it; numbers
// are taken as their text (port = 5432).  Other members are ignored.
DatabaseNode ReadNode(const config::Value& section);

// When `link` is non-empty, fills type, user, pass, protocol, host, port,
// name and extra from it, and applies extra's parameters to the node's
// keys.  A link not in kLinkForm is an error whose text holds the link with
// its password masked.  `link` itself keeps its text.
Error CompleteFromLink(DatabaseNode& node);

// `link` as written with every place a password may stand masked, by the
// one rule every output of a link follows: the user information after its
// first ":" (after its second when the link begins with a type and has
// one), password keys of the query part, libpq `password` pairs and the
// configured `pass`.  A user name may be masked with it; a password never
// shows.
std::string MaskedLink(const DatabaseNode& node);

// The text the link is parsed as: the link, prefixed by "type:" when `type`
// is set and the link does not already begin with it.
std::string LinkText(const DatabaseNode& node);

// True when LinkText(node) has the form kLinkForm.
bool IsFrameworkLink(const DatabaseNode& node);

}  // namespace velmora::zovidb
