// Addresses quoted in the missing-driver texts.  They are deployment
// settings, read from the configuration (environment first, then file) when
// a text is made; an absent, empty or unreadable setting gives the default.
//
//   velmora.database.driverSource  the source folder of the database drivers
//   velmora.database.driverDoc     the documentation page on database drivers
//   velmora.database.configDoc     the documentation of the configuration
#pragma once

#include <string>
#include <vector>

#include "platform/config/known_keys.h"

namespace velmora::zovidb {

inline constexpr const char* kDriverSourceKey = "velmora.database.driverSource";
inline constexpr const char* kDriverDocKey = "velmora.database.driverDoc";
inline constexpr const char* kConfigDocKey = "velmora.database.configDoc";

inline constexpr const char* kDefaultDriverSource =
    "https://git.velmora.example/velmora/core/tree/main/common/contrib/drivers";
inline constexpr const char* kDefaultDriverDoc = "https://docs.velmora.example/database/drivers";
inline constexpr const char* kDefaultConfigDoc = "https://docs.velmora.example/configuration";

// The declarations of the three keys, in the order above.
std::vector<const config::KnownKey*> ReferenceKeys();

std::string DriverSourceAddress();
std::string DriverDocAddress();
std::string ConfigDocAddress();

}  // namespace velmora::zovidb
