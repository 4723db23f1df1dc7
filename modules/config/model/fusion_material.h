// The four material items and four trait indexes of a fusion.
#pragma once

#include <cstdint>

#include "modules/config/model/base_config.h"

namespace velmora::model {

struct PetFusionMaterial : zovi::IModel {
  model::BaseConfig BaseConfig;
  uint32_t Material1 = 0;
  uint32_t Material2 = 0;
  uint32_t Material3 = 0;
  uint32_t Material4 = 0;
  uint32_t Trait1Idx = 0;
  uint32_t Trait2Idx = 0;
  uint32_t Trait3Idx = 0;
  uint32_t Trait4Idx = 0;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_fusion_material"; }
};

}  // namespace velmora::model
