// Gift codes that players redeem for items, pets and a title.  A code is
// redeemable only while ExchangeRemainCount is not 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

struct CDKConfig : zovi::IModel {
  zovi::Model Model;
  std::string CDKCode;   // unique, at most 16 characters
  uint32_t CDKType = 0;  // 0 ordinary reward, 1 server naming
  int64_t ExchangeRemainCount = 0;
  std::optional<std::vector<uint32_t>> ItemRewardIds;  // ids of config_gift_item rows
  std::optional<std::vector<uint32_t>> ElfRewardIds;
  uint32_t TitleRewardIds = 0;  // one title, despite the name
  uint32_t BindUserId = 0;
  zovi::TimePoint ValidEndTime{};
  std::string Remark;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_gift_cdk"; }
};

}  // namespace velmora::model
