// The four tower challenges, one row per tower level, and their common base
// `BaseTowerConfig`.  The tower records differ only in their table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/base_config.h"

namespace velmora::model {

// Common base: never registered, never a table of its own.
struct BaseTowerConfig : zovi::IModel {
  model::BaseConfig BaseConfig;
  std::string Name;
  uint32_t TowerLevel = 0;  // unique within each tower table
  std::optional<std::vector<uint32_t>> BossIds;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "this_table_should_not_exist"; }
};

// One tower: a reference to the base; `kTable` names its table.
template <const char* kTable>
struct TowerConfig : zovi::IModel {
  std::shared_ptr<model::BaseTowerConfig> BaseTowerConfig;

  static const schema::Record& Declaration() {
    static const schema::Record r = schema::Declare<TowerConfig>(kTable)
                                        .Embed(VELMORA_MEMBER(TowerConfig, BaseTowerConfig))
                                        .Build();
    return r;
  }
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return kTable; }
};

inline constexpr char kTower1Table[] = "config_tower_1";
inline constexpr char kTower110Table[] = "config_tower_110";
inline constexpr char kTower500Table[] = "config_tower_500";
inline constexpr char kTower600Table[] = "config_tower_600";

using Tower1Config = TowerConfig<kTower1Table>;
using Tower110Config = TowerConfig<kTower110Table>;
using Tower500Config = TowerConfig<kTower500Table>;
using Tower600Config = TowerConfig<kTower600Table>;

}  // namespace velmora::model
