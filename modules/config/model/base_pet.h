// Base attributes of a boss or pet (table config_boss_melee); also embedded
// by the boss record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

struct PetBaseConfig : zovi::IModel {
  zovi::Model Model;
  int32_t MonID = 0;  // pet species the boss is built on
  int32_t Nature = 0;
  std::optional<std::vector<uint32_t>> Effect;  // trait identifiers
  int32_t Lv = 0;
  std::string Color;
  int32_t Skin = 0;
  int32_t Hp = 0;
  std::optional<std::vector<uint32_t>> Prop;   // attribute values
  std::optional<std::vector<uint32_t>> SKill;  // skills: column s_kill, JSON key skill

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_boss_melee"; }
};

}  // namespace velmora::model
