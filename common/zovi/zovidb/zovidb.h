// The registry of database drivers by type name, and the lookup that turns
// a node's settings into an open handle.
//
// Init() creates the registry empty; each driver Register()s itself during
// start-up; GetConn() picks the driver by the node's `type`, compared
// exactly (case included).  The registry is written during start-up only,
// on one thread; it carries no lock.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/utils/error.h"
#include "common/zovi/zovidb/node.h"
#include "platform/pg/pg.h"

namespace velmora::zovidb {

using Handle = std::shared_ptr<pg::Pool>;

// A database driver.  Implementations hold no state.  A handle may come
// back together with an error: callers look at the error first.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual Result<Handle> GetConn(const DatabaseNode& node) const = 0;
};

using DriverMap = std::map<std::string, std::shared_ptr<const Driver>>;

// Type name -> driver.  Null until Init().
extern DriverMap* driverMap;

// Creates driverMap empty (first thing at start-up).  A second call keeps
// what is registered.
void Init();

// Puts `driver` under `name`, replacing an earlier entry of that name.
void Register(const std::string& name, std::shared_ptr<const Driver> driver);

// True when a driver is registered under exactly `name`.
bool IsRegistered(const std::string& name);

// The registered driver's answer, or no handle and the two-line
// missing-driver text (English, then Chinese) naming node.type four times.
Result<Handle> GetConn(const DatabaseNode& node);

// The missing-driver texts.  The reference addresses are settings (see
// references.h).
std::string MissingDriverText(const std::string& type);
// The English line alone, as the configuration reading reports it for a
// group other than "default": no leading line feed, the reference pointing
// to the configuration documentation.
std::string UnknownTypeText(const std::string& type);

}  // namespace velmora::zovidb
