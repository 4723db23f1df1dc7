// The list of game servers: the framework's server description (declared
// beside the framework's record, so the configuration and this table write
// it alike), its display entry (the server_show row whose server_id is this
// row's online_id; no column of its own) and whether the server is online.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/zovi/zoviconfig/config.h"
#include "modules/config/model/model_schema.h"
#include "modules/config/model/server_show.h"

namespace velmora::model {

struct ServerList : zovi::IModel {
  zovi::Model Model;
  zoviconfig::ServerList Server;  // embedded: its columns and JSON keys stand at the top
  std::shared_ptr<model::ServerShow> ServerShow;  // JSON key server_show, left out when absent
  uint8_t IsOnline = 0;

  std::string GetID() const { return Server.GetID(); }

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "server_list"; }
};

}  // namespace velmora::model
