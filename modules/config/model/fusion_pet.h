// Pet fusion recipes: a main pet and secondary pets give a resulting pet
// with a success rate in percent.  When no recipe matches, the game picks a
// default recipe at random.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "modules/config/model/base_config.h"

namespace velmora::model {

struct PetFusion : zovi::IModel {
  model::BaseConfig BaseConfig;
  int32_t MainPetID = 0;
  std::optional<std::vector<int32_t>> SubPetIDs;
  int32_t Probability = 0;  // percent
  int32_t ResultPetID = 0;
  int32_t IsDefault = 0;  // 1 default recipe, 0 not

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_fusion_pet"; }
};

}  // namespace velmora::model
