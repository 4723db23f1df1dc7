// Encounter nodes of a map: rewards, broadcast and team-boss settings, the
// story triggered, the bosses met there, under the conditions of `Event`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/map_pit.h"

namespace velmora::model {

struct MapNode : zovi::IModel {
  std::shared_ptr<model::BaseConfig> BaseConfig;
  std::shared_ptr<model::Event> Event;
  int32_t MapID = 0;
  uint32_t NodeID = 0;
  std::string NodeName;
  int64_t WinBonusID = 0;
  int64_t FailBonusID = 0;
  uint32_t IsBroadcast = 0;  // broadcast model, 0: no broadcast
  uint32_t IsGroupBoss = 0;  // 0 no, 1 yes
  uint32_t TriggerPlotID = 0;
  std::optional<std::vector<uint32_t>> BossIds;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_map_node"; }
};

}  // namespace velmora::model
