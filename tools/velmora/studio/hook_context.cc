// The battle context as scripts see it.
#include "tools/velmora/studio/hook_context.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/config/model/boss_hook.h"
#include "tools/velmora/studio/record_json.h"

namespace velmora::cli {
namespace {

using js::FieldKind;
using js::RecordType;

// The prose for one record type, joined by HookContextReference with the names and types from the
// record's declaration. The type is held by address, and NounOf compares that address.
struct RecordDoc {
  const RecordType* type;
  const char* noun;        // how designers call the record
  const char* reached_by;  // where the script finds it
  // Keyed by the field's script name. A field without an entry is still listed, with an empty
  // meaning; an entry whose name matches no visible field is not shown.
  std::map<std::string, const char*> meanings;
};

// The order here is the order of the records in the reference. The null pointers only carry a type
// that selects the right declaration; no record is read through them. The addresses are kept until
// exit, so the declarations must live as long.
const std::vector<RecordDoc>& RecordDocs() {
  static const std::vector<RecordDoc> docs = {
      {&model::ScriptRecordType(static_cast<const model::BossHookActionContext*>(nullptr)),
       "context",
       "the hook's argument: function hookAction(ctx)",
       {
           {"hookaction",
            "the decision the game proposes; returned when the hook returns "
            "nothing (assigning it changes that)"},
           {"round", "battle round number"},
           {"is_first", "a flag the game fills for the script"},
           {"our", "the boss's own pet on the field, or null"},
           {"opp", "the opposing pet, or null"},
           {"skills", "the boss side's skill slots"},
           {"our_attack", "the boss side's latest attack, or null"},
           {"opp_attack", "the opposing side's latest attack, or null"},
           {"action", "the action chosen so far: useSkill sets \"skill\", switchPet \"switch\""},
           {"skill_id", "the chosen skill (set by useSkill)"},
           {"catch_time", "the catch time of the pet chosen to switch to (set by switchPet)"},
       }},
      {&model::ScriptRecordType(static_cast<const model::BossHookPetContext*>(nullptr)),
       "pet",
       "ctx.our, ctx.opp",
       {
           {"pet_id", "the pet's identifier"},
           {"catch_time", "identifies the individual pet; switchPet takes this value"},
           {"hp", "current hit points"},
           {"max_hp", "maximum hit points"},
       }},
      {&model::ScriptRecordType(static_cast<const model::BossHookSkillContext*>(nullptr)),
       "skill",
       "ctx.skills[i]",
       {
           {"skill_id", "the skill's identifier; useSkill takes this value"},
           {"pp", "remaining uses"},
           {"can_use", "whether the skill can be used now"},
       }},
      {&model::ScriptRecordType(static_cast<const model::BossHookAttackContext*>(nullptr)),
       "attack",
       "ctx.our_attack, ctx.opp_attack",
       {
           {"skill_id", "skill used in the attack"},
           {"attack_time", "attack time"},
           {"is_critical", "critical-hit indicator: an integer, not a boolean (test != 0)"},
           {"lost_hp", "hit points lost"},
           {"gain_hp", "hit points gained"},
           {"remain_hp", "hit points remaining"},
           {"max_hp", "maximum hit points"},
           {"state", "state code"},
           {"offensive",
            "offensive factor; stored as a 32-bit float, so 1.1 reads back as "
            "1.100000023841858: compare with Math.fround(1.1) or a tolerance"},
           {"status", "status values"},
           {"prop", "attribute values"},
       }},
  };
  return docs;
}

const char* NounOf(const RecordType& type) {
  for (const RecordDoc& doc : RecordDocs()) {
    // Compares addresses, not contents: a field's element() has to refer to the same declaration
    // object that the table points to. A record type without an entry gets the plain word
    // "record", so the text still reads well.
    if (doc.type == &type) return doc.noun;
  }
  return "record";
}

// Describes a field by its kind, including what an assignment does to a value that does not fit,
// since the script gets no error for one that wraps or is rounded.
std::string TypeText(const js::FieldDesc& field) {
  switch (field.kind) {
    case FieldKind::kBool:
      return "boolean";
    case FieldKind::kUint32:
      // The stored value is taken modulo 4294967296, so -1 becomes 4294967296 - 1 = 4294967295.
      return "unsigned 32-bit integer (0..4294967295; assignment wraps: -1 stores 4294967295)";
    case FieldKind::kInt32:
      // One past the top wraps to the bottom: 2147483648 stores -2147483648.
      return "signed 32-bit integer (assignment wraps into -2147483648..2147483647)";
    case FieldKind::kFloat32:
      return "32-bit float (assignment rounds to 32-bit precision)";
    case FieldKind::kString:
      return "string";
    case FieldKind::kRecord:
      // Names the element through the table, as in "pet record or null". A list is worded without
      // "or null", because assigning null to it stores an empty list.
      return std::string(NounOf(field.element())) + " record or null";
    case FieldKind::kRecordList:
      return std::string("list of ") + NounOf(field.element()) + " records";
    case FieldKind::kInt8List:
      // Values wrap modulo 256: 200 is above 127, so 200 - 256 = -56 is stored.
      return "list of signed 8-bit integers (-128..127; assignment wraps: 200 stores -56)";
    // Leaves the switch for the return below it. There is no default label, so a compiler that
    // warns about unhandled enum values will point here when a kind is added.
    case FieldKind::kHidden:
      break;
  }
  return "hidden";
}

// A battle in round 3: the boss (pet 2001) at half health facing pet 1050,
// two skill slots, one of them out of PP.  The e2e test checks that it sets
// every field the context has.
constexpr const char* kExampleContext = R"json({
  "hookaction": true,
  "round": 3,
  "is_first": false,
  "our": {"pet_id": 2001, "catch_time": 1700000001, "hp": 1200, "max_hp": 2400},
  "opp": {"pet_id": 1050, "catch_time": 1700000555, "hp": 800, "max_hp": 950},
  "skills": [
    {"skill_id": 5001, "pp": 10, "can_use": true},
    {"skill_id": 5002, "pp": 0, "can_use": false}
  ],
  "our_attack": {"skill_id": 5001, "attack_time": 2, "is_critical": 0, "lost_hp": 0,
                 "gain_hp": 0, "remain_hp": 1200, "max_hp": 2400, "state": 0,
                 "offensive": 1.5, "status": [0, 0, 1, 0, 0, 0], "prop": [0, 1, 0, 0, 0, 0]},
  "opp_attack": {"skill_id": 3010, "attack_time": 2, "is_critical": 1, "lost_hp": 310,
                 "gain_hp": 0, "remain_hp": 800, "max_hp": 950, "state": 0,
                 "offensive": 1.25, "status": [0, 0, 0, 0, 0, -1], "prop": [1, 0, 0, 0, 0, 0]},
  "action": "auto",
  "skill_id": 0,
  "catch_time": 0
})json";

}  // namespace

// Builds the reference from two sources: names, order and types come from the record declarations,
// the meanings from RecordDocs. A field added to a declaration therefore appears by itself with
// the right type, and only its meaning has to be written by hand.
Json HookContextReference() {
  Json records = Json::array();
  for (const RecordDoc& doc : RecordDocs()) {
    Json fields = Json::array();
    for (const RecordType::Visible& visible : doc.type->visible()) {
      // A missing entry is no error here; the lookup result is tested before use, and the meaning
      // becomes an empty string.
      auto meaning = doc.meanings.find(visible.name);
      Json field = {{"name", visible.name},
                    {"type", TypeText(*visible.field)},
                    {"meaning", meaning == doc.meanings.end() ? "" : meaning->second}};
      // Which record a record field holds, by the name it is listed under.
      if (visible.field->kind == FieldKind::kRecord ||
          visible.field->kind == FieldKind::kRecordList)
        field["record"] = NounOf(visible.field->element());
      fields.push_back(std::move(field));
    }
    records.push_back(
        {{"record", doc.noun}, {"reached_by", doc.reached_by}, {"fields", std::move(fields)}});
  }
  // The JSON library makes an object of a brace list whose elements are all pairs starting with a
  // string, so records and notes become keys. The notes are plain strings and stay an array;
  // reduced to exactly two, they would still be an array here, but pairs of strings inside them
  // would turn into an object.
  return {
      {"records", std::move(records)},
      {"notes",
       {"Views are live: reads show the record as it is now, assignments store at once.",
        "Assigning a name that is not a field stores nothing (a TypeError in strict mode).",
        "Assigning null or undefined stores the zero value (false, 0, \"\", null, []).",
        "Assigning an object to a record field fills it by name; an array to a list "
        "replaces the list.",
        "useSkill(skill_id) and switchPet(catch_time) reach the game at once."}},
  };
}

// Parses the text anew on each call, so the caller owns the result and may change it. A slip in
// the literal is not seen by the compiler; it throws parse_error when this runs.
Json ExampleHookContext() { return Json::parse(kExampleContext); }

}  // namespace velmora::cli
