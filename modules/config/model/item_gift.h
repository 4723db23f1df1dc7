// Items given as rewards, with the range of the quantity given at once.
#pragma once

#include <cstdint>
#include <string>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

struct ItemGift : zovi::IModel {
  zovi::Model Model;
  int64_t ItemID = 0;  // primary key of the game's item configuration
  uint32_t IsEgg = 0;
  int64_t ItemMinCount = 0;
  uint32_t ItemMaxCount = 0;
  std::string Remark;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_gift_item"; }
};

}  // namespace velmora::model
