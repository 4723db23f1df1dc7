// Pits where wild pets appear, and `Event`, the trigger conditions of a map
// encounter shared by pits and nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/base_config.h"

namespace velmora::model {

// Trigger conditions of a map encounter.  Start and end times are free text.
struct Event {
  std::optional<std::vector<int32_t>> Sprites;
  std::string StartTime;
  std::string EndTime;
  std::optional<std::vector<int32_t>> Weather;
  std::optional<std::vector<int32_t>> Week;
  std::optional<std::vector<int32_t>> FirstSprites;
  std::optional<std::vector<int32_t>> MustTask;
  std::optional<std::vector<int32_t>> MustItem;

  static const schema::Record& Declaration();
};

struct MapPit : zovi::IModel {
  std::shared_ptr<model::BaseConfig> BaseConfig;
  std::shared_ptr<model::Event> Event;
  int32_t MapID = 0;
  std::optional<std::vector<uint32_t>> RefreshID;  // species that appear
  std::optional<std::vector<int64_t>> Pos;
  int64_t MinLevel = 0;
  int64_t MaxLevel = 0;
  std::optional<std::vector<uint32_t>> DropItemIds;
  int64_t IsCapture = 0;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_map_pit"; }
};

}  // namespace velmora::model
