// Egg breeding rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/base_config.h"

namespace velmora::model {

// Parents on both sides give one of the offspring species with the weights
// in Probs (same positions as OutputMons).
struct Egg : zovi::IModel {
  model::BaseConfig BaseConfig;
  std::optional<std::vector<int32_t>> MalePetIDs;
  std::optional<std::vector<int32_t>> FemalePetIDs;
  std::optional<std::vector<int32_t>> OutputMons;  // JSON key pet_type_id
  std::optional<std::vector<int32_t>> Probs;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_egg"; }
};

}  // namespace velmora::model
