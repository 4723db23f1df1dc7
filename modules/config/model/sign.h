// Sign-in reward stages: a kind of counting (1 cumulative days, 2
// consecutive days), the days of the stage, and the gift code it gives.
// Each kind has at most one stage per number of days, and each gift code
// serves at most one stage.
#pragma once

#include <cstdint>

#include "modules/config/model/base_config.h"

namespace velmora::model {

struct SignIn : zovi::IModel {
  model::BaseConfig BaseConfig;
  uint32_t SignType = 0;
  uint32_t StageDays = 0;
  uint32_t CdkID = 0;  // id of a config_gift_cdk row

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_sign_in"; }
};

}  // namespace velmora::model
