// The registry of file-storage drivers, by storage mode name.
//
// Init() creates the registry empty, before the framework starts; storage
// back ends add themselves under their mode name.  It is written only during
// start-up and read afterwards, so it has no lock.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace velmora::zovifile {

// A file-storage back end.  Its operations belong to the storage feature
// that uses it; the registry only holds drivers.
class Driver {
 public:
  virtual ~Driver() = default;
};

using DriverMap = std::map<std::string, std::shared_ptr<Driver>>;

// Null until Init() runs; never freed.
inline DriverMap* FileMap = nullptr;

// Creates FileMap, empty.  Calling it again leaves the registry as it is.
void Init();

}  // namespace velmora::zovifile
