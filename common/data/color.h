// The glow filter of a coloured skin, stored as one JSON object.
//
// JSON: members that are zero or false are left out, except `matrix`,
// which always holds its 20 numbers; floats are written in the shortest
// form that reads back to the same 32-bit value.  Reading accepts any
// subset of the keys; missing members are zero.
#pragma once

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/utils/error.h"

namespace velmora::data {

struct GlowFilter {
  uint32_t Color = 0;
  float Alpha = 0;
  uint8_t BlurX = 0;
  uint8_t BlurY = 0;
  uint8_t Strength = 0;
  int64_t Quality = 0;
  bool Inner = false;
  bool Knockout = false;
  std::array<float, 20> ColorMatrixFilter{};  // a 4 by 5 colour matrix
  uint8_t Level = 0;

  nlohmann::ordered_json ToJson() const;
  static Result<GlowFilter> FromJson(const nlohmann::ordered_json& json);

  bool operator==(const GlowFilter&) const = default;
};

}  // namespace velmora::data
