// Egg breeding rules, and `BaseConfig`, the common base of most
// configuration records (the base record plus an enable flag and a remark).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

// Common base: never registered, never a table of its own.
struct BaseConfig : zovi::IModel {
  zovi::Model Model;
  int32_t IsEnable = 0;  // 1 enabled, 0 disabled
  std::string Remark;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "this_table_should_not_exist"; }
};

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
