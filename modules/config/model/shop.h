// Products of the in-game shop, priced in 澄曜 beans and gold beans.
#pragma once

#include <cstdint>

#include "modules/config/model/base_config.h"

namespace velmora::model {

struct ShopConfig : zovi::IModel {
  model::BaseConfig BaseConfig;
  uint32_t ProductType = 0;
  int64_t ProductID = 0;  // unique
  int32_t TovidouPrice = 0;
  int32_t JindouPrice = 0;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_shop"; }
};

}  // namespace velmora::model
