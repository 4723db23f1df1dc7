// A pet given as a reward.  Unlike config_boss_melee, its effect is a
// single trait, and it has no enable flag.
#pragma once

#include <cstdint>
#include <string>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

struct PetReward : zovi::IModel {
  zovi::Model Model;
  int32_t MonID = 0;
  int32_t DV = 0;  // growth value
  int32_t Nature = 0;
  int32_t Effect = 0;
  int32_t Lv = 0;
  uint32_t IsEgg = 0;
  std::string Remark;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_gift_pet"; }
};

}  // namespace velmora::model
