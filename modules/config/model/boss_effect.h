// A special effect of a pet, mirroring one entry (Eid, Args, Desc) of the
// game's XML effect data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

struct PlayerPetSpecialEffect : zovi::IModel {
  zovi::Model Model;
  uint32_t Eid = 0;  // several rows may share one effect identifier
  std::optional<std::vector<int64_t>> Args;
  std::string Desc;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_boss_effect"; }
};

}  // namespace velmora::model
