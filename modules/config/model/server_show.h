// How a game server is shown in the list.  server_id is the online_id of
// the server_list row it belongs to.
#pragma once

#include <cstdint>
#include <string>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

struct ServerShow : zovi::IModel {
  zovi::Model Model;
  uint32_t ServerID = 0;  // unique when set
  std::string Name;
  uint32_t Owner = 0;
  zovi::TimePoint ExpireTime{};  // end of display

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "server_show"; }
};

}  // namespace velmora::model
