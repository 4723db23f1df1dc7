// A model (an NPC or a pet) standing on a map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

struct MapModel : zovi::IModel {
  zovi::Model Model;
  int32_t MapID = 0;
  uint32_t ModelID = 0;   // NPC identifier or pet species
  int32_t ModelType = 0;  // 0 pet, 1 NPC
  std::string ModelName;
  std::string HeadTalk;  // speech bubble
  std::string Pos;       // free text
  int32_t HP = 0;
  double Scale = 0;            // decimal(6,2)
  int32_t Direction = 0;       // 0 to 7
  uint32_t TriggerPlotID = 0;  // 0: no story
  // Clothing identifiers; held as JSON array text in a varchar column.
  std::optional<std::vector<uint32_t>> Cloths;
  int32_t Shinyid = 0;  // glow flag: column shinyid, JSON key shiny

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_map_model"; }
};

}  // namespace velmora::model
