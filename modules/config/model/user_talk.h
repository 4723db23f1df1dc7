// Mineral collection points (table config_talk).  Every own column is named
// explicitly; "limit" is a reserved word and, like every identifier, always
// written quoted.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "modules/config/model/base_config.h"

namespace velmora::model {

struct MineralCollectionConfig : zovi::IModel {
  model::BaseConfig BaseConfig;
  uint32_t MapID = 0;
  uint32_t Limit = 0;
  uint32_t Type = 0;
  uint32_t DailyCollectCount = 0;
  std::optional<std::vector<uint32_t>> ItemIDS;  // item-system identifiers

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_talk"; }
};

}  // namespace velmora::model
