// Battle rules, one per rule index (300 to 316).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

// Args is optional, so an absent list stays distinct from an empty one; its column is declared
// without not null, so it can hold that absence.
struct FightRule : zovi::IModel {
  zovi::Model Model;
  uint32_t RuleIdx = 0;  // unique
  std::optional<std::vector<int64_t>> Args;
  std::string Desc;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_fight_rule"; }
};

}  // namespace velmora::model
