/*
 * Converts a GlowFilter to a JSON object and back. The Read helpers share one contract: a missing
 * or null key succeeds and leaves the field alone, and a value of the wrong kind gives an error
 * that names the key. FromJson applies them to a fresh filter, so untouched fields keep their zero
 * defaults.
 */
#include "common/data/color.h"

#include <limits>
#include <string>

#include "platform/schema/value.h"

namespace velmora::data {
namespace {

using Json = nlohmann::ordered_json;

// Floating-point numbers are refused, even whole ones such as 2.0. The range check casts T's
// maximum to int64_t, so T must be a type whose maximum fits there.
template <typename T>
Error ReadInteger(const Json& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return Error();
  if (!it->is_number_integer())
    return Error(std::string("glow filter: ") + key + " is not an integer");
  // The library keeps unsigned and signed integers apart, and each is compared in its own type to
  // avoid wrap-around. For uint8_t, 256 fails 256 <= 255, and -1 takes the signed branch and fails
  // -1 >= 0.
  const bool fits =
      it->is_number_unsigned()
          ? it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
          : it->get<int64_t>() >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                it->get<int64_t>() <= static_cast<int64_t>(std::numeric_limits<T>::max());
  if (!fits) return Error(std::string("glow filter: ") + key + " is out of range");
  out = it->get<T>();
  return Error();
}

Error ReadFloat(const Json& json, const char* key, float& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return Error();
  if (!it->is_number()) return Error(std::string("glow filter: ") + key + " is not a number");
  // Integers are accepted too, and a double is narrowed to the nearest float.
  out = it->get<float>();
  return Error();
}

Error ReadBool(const Json& json, const char* key, bool& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return Error();
  if (!it->is_boolean()) return Error(std::string("glow filter: ") + key + " is not a boolean");
  out = it->get<bool>();
  return Error();
}

Error ReadMatrix(const Json& json, std::array<float, 20>& out) {
  auto it = json.find("matrix");
  if (it == json.end() || it->is_null()) return Error();
  if (!it->is_array()) return Error("glow filter: matrix is not an array");
  // Numbers beyond the 20th are ignored; missing ones stay zero.
  for (size_t i = 0; i < it->size() && i < out.size(); ++i) {
    // Entries before the bad one have already been stored in `out`; FromJson discards the filter
    // in that case.
    if (!(*it)[i].is_number()) return Error("glow filter: matrix holds a non-number");
    out[i] = (*it)[i].get<float>();
  }
  return Error();
}

}  // namespace

nlohmann::ordered_json GlowFilter::ToJson() const {
  Json j = Json::object();
  if (Color) j["color"] = Color;
  // Widening 0.1f to double would print 0.10000000149011612; the shortest form prints 0.1.
  if (Alpha != 0) j["alpha"] = schema::ShortestJsonNumber(Alpha);
  if (BlurX) j["blurX"] = BlurX;
  if (BlurY) j["blurY"] = BlurY;
  if (Strength) j["strength"] = Strength;
  if (Quality) j["quality"] = Quality;
  if (Inner) j["inner"] = true;
  if (Knockout) j["knockout"] = true;
  Json matrix = Json::array();
  for (float v : ColorMatrixFilter) matrix.push_back(schema::ShortestJsonNumber(v));
  j["matrix"] = std::move(matrix);
  if (Level) j["level"] = Level;
  return j;
}

Result<GlowFilter> GlowFilter::FromJson(const nlohmann::ordered_json& json) {
  GlowFilter f;
  if (!json.is_object()) return {f, Error("glow filter: not a JSON object")};
  // The braced list runs every reader, in this order, before the loop looks at the first result.
  // With several bad members the earliest in the list is reported.
  for (Error err :
       {ReadInteger(json, "color", f.Color), ReadFloat(json, "alpha", f.Alpha),
        ReadInteger(json, "blurX", f.BlurX), ReadInteger(json, "blurY", f.BlurY),
        ReadInteger(json, "strength", f.Strength), ReadInteger(json, "quality", f.Quality),
        ReadBool(json, "inner", f.Inner), ReadBool(json, "knockout", f.Knockout),
        ReadMatrix(json, f.ColorMatrixFilter), ReadInteger(json, "level", f.Level)}) {
    // Returns an empty filter, since `f` may already hold values from the readers that succeeded.
    if (err) return {GlowFilter{}, err};
  }
  return {f, Error()};
}

}  // namespace velmora::data
