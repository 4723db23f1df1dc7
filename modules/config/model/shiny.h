// Coloured ("shiny") skins: glow and colour filter, author, counters, the
// pets a skin is bound to and its probability for wild pets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/data/color.h"
#include "modules/config/model/base_config.h"

namespace velmora::model {

struct ColorfulSkin : zovi::IModel {
  model::BaseConfig BaseConfig;
  data::GlowFilter Color;  // one JSON object in a jsonb column
  std::string Author;
  uint32_t RefreshCount = 0;
  uint32_t UsageCount = 0;
  std::optional<std::vector<uint32_t>> BindElfIds;  // empty: bound to no pet
  uint32_t ElfProbability = 0;                      // 0 to 10000
  uint32_t VoteCount = 0;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_shiny"; }
};

}  // namespace velmora::model
