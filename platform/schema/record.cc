/*
 * Converts a declared record to and from JSON by walking its flat field list and calling each
 * field's value operations. Both directions ask KeyOwners which field speaks for a key, so a key
 * shared by several fields is written and read through the same one.
 */
#include "platform/schema/record.h"

#include <map>

namespace velmora::schema {
namespace {

// For each JSON key the field that speaks for it: the one nearest the top,
// the first among equals.
std::map<std::string, size_t> KeyOwners(const Record& record) {
  std::map<std::string, size_t> owners;
  const auto& fields = record.fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].json_key.empty() || fields[i].json_key == "-") continue;
    auto [it, inserted] = owners.emplace(fields[i].json_key, i);
    if (!inserted && fields[i].path.size() < fields[it->second].path.size()) it->second = i;
  }
  return owners;
}

}  // namespace

Json ToJson(const Record& record, const void* value) {
  Json out = Json::object();
  const auto owners = KeyOwners(record);
  const auto& fields = record.fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const FlatField& f = fields[i];
    auto owner = owners.find(f.json_key);
    if (owner == owners.end() || owner->second != i) continue;
    const void* member = f.get(value);
    if (!member) continue;
    if (f.omit_empty && f.ops->absent(member)) continue;
    out[f.json_key] = f.ops->to_json(member);
  }
  return out;
}

Error FromJson(const Record& record, void* value, const Json& json) {
  if (!json.is_object()) return Error(record.name() + ": expected a JSON object");
  const auto& fields = record.fields();
  for (const auto& [key, index] : KeyOwners(record)) {
    auto it = json.find(key);
    // An absent key leaves its field untouched and, since get_mut is not called for it, creates no
    // embedded reference.
    if (it == json.end()) continue;
    // Fields are read in key order, and those stored before a failure keep their new values.
    if (Error err = fields[index].ops->from_json(fields[index].get_mut(value), *it))
      return Error::Wrap(record.name() + "." + fields[index].name, err);
  }
  return Error();
}

}  // namespace velmora::schema
