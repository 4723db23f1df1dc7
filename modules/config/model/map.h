// Maps.  The primary key is the pair (id, map_id): id stays a serial and
// nothing makes map_id unique by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

struct MapConfig : zovi::IModel {
  zovi::Model Model;
  uint32_t MapID = 0;
  std::optional<std::vector<uint32_t>> WeatherType;  // 0 sunny, 1 rain, 2 snow
  int64_t IsTimeSpace = 0;
  std::optional<std::vector<uint32_t>> DropItemIds;
  std::string Remark;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_map"; }
};

}  // namespace velmora::model
