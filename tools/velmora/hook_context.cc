// velmora hook context: the battle context as scripts see it.
#include "tools/velmora/hook_context.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/config/model/boss_hook.h"
#include "tools/velmora/commands.h"
#include "tools/velmora/record_json.h"

namespace velmora::cli {
namespace {

using js::FieldKind;
using js::RecordType;

// Joins a record type, which supplies the field names and kinds, with prose for designers. The
// meanings are keyed by the name scripts use, not by the C++ member, and NounOf recognises a type
// by the address stored here.
struct RecordDoc {
  const RecordType* type;
  const char* noun;        // how designers call the record
  const char* reached_by;  // where the script finds it
  std::map<std::string, const char*> meanings;
};

// The null pointers only select the ScriptRecordType overload through their type; no context
// object exists here. The order of the entries is the order in which HookContextReference prints
// the records.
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

// Compares addresses, not contents, so it relies on ScriptRecordType returning the same object
// each time for a given context. A type with no entry in RecordDocs gets the generic noun.
const char* NounOf(const RecordType& type) {
  for (const RecordDoc& doc : RecordDocs()) {
    if (doc.type == &type) return doc.noun;
  }
  return "record";
}

// Describes a field as a script sees it, including what an out-of-range assignment stores. Only
// the two record kinds ask for element(), to name the nested record.
std::string TypeText(const js::FieldDesc& field) {
  switch (field.kind) {
    case FieldKind::kBool:
      return "boolean";
    case FieldKind::kUint32:
      return "unsigned 32-bit integer (0..4294967295; assignment wraps: -1 stores 4294967295)";
    case FieldKind::kInt32:
      return "signed 32-bit integer (assignment wraps into -2147483648..2147483647)";
    case FieldKind::kFloat32:
      return "32-bit float (assignment rounds to 32-bit precision)";
    case FieldKind::kString:
      return "string";
    case FieldKind::kRecord:
      // One side has to be a std::string, since two C strings cannot be joined with +.
      return std::string(NounOf(field.element())) + " record or null";
    case FieldKind::kRecordList:
      return std::string("list of ") + NounOf(field.element()) + " records";
    case FieldKind::kInt8List:
      return "list of signed 8-bit integers (-128..127; assignment wraps: 200 stores -56)";
    // Leaves the switch for the return below it. With no default case, a compiler that warns about
    // unhandled enumerators can point out a kind added later.
    case FieldKind::kHidden:
      break;
  }
  return "hidden";
}

// Example values by kind, varied a little by position so the example reads
// like a battle rather than a column of ones.
Json ExampleOf(const RecordType& type, int seed);

// Makes one value from the field's kind and seed, calling ExampleOf for nested records. The same
// seed gives the same value, so the example does not change between runs.
Json ExampleField(const js::FieldDesc& field, int seed) {
  switch (field.kind) {
    case FieldKind::kBool:
      return seed % 2 == 0;
    case FieldKind::kUint32:
      return 100 + seed;
    case FieldKind::kInt32:
      // Starts below zero, so seeds 0 to 4 show that the field can be negative.
      return -5 + seed;
    case FieldKind::kFloat32:
      return 1.5;
    case FieldKind::kString:
      return "auto";
    case FieldKind::kRecord:
      // Multiplying spreads nested records apart: a record at seed 4 starts its own fields at 40,
      // so an unsigned first field shows 140. Nothing limits the depth, so a record type that
      // contained itself would recurse without end.
      return ExampleOf(field.element(), seed * 10);
    case FieldKind::kRecordList:
      // Two entries, to show that this is a list. At seed 5 they start from 50 and 0, so an
      // unsigned first field reads 150 in one and 100 in the other.
      return Json::array({ExampleOf(field.element(), seed * 10), ExampleOf(field.element(), 0)});
    case FieldKind::kInt8List:
      return Json::array({0, 1, -1});
    case FieldKind::kHidden:
      break;
  }
  return nullptr;
}

Json ExampleOf(const RecordType& type, int seed) {
  Json out = Json::object();
  int i = 0;
  for (const RecordType::Visible& visible : type.visible()) {
    // The seed rises by one per visible field, so neighbours of the same integer kind differ. Keys
    // are the script names, as in the reference output.
    out[visible.name] = ExampleField(*visible.field, seed + i++);
  }
  return out;
}

int ShowContext(const ParsedArgs& args) {
  PrintJson(args.Has("example") ? ExampleHookContext() : HookContextReference());
  return kExitOk;
}

}  // namespace

// Walks the visible fields of each type rather than the meanings, so a field newly exposed to
// scripts is listed even before it is described. A meaning whose name matches no visible field is
// never printed.
Json HookContextReference() {
  Json records = Json::array();
  for (const RecordDoc& doc : RecordDocs()) {
    Json fields = Json::array();
    for (const RecordType::Visible& visible : doc.type->visible()) {
      // A field without a description is not an error; its meaning becomes an empty string.
      auto meaning = doc.meanings.find(visible.name);
      fields.push_back({{"name", visible.name},
                        {"type", TypeText(*visible.field)},
                        {"meaning", meaning == doc.meanings.end() ? "" : meaning->second}});
    }
    records.push_back(
        {{"record", doc.noun}, {"reached_by", doc.reached_by}, {"fields", std::move(fields)}});
  }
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

// Starts from seed 1 at the top-level context and lets ExampleOf fill in the nested pets, skills
// and attacks.
Json ExampleHookContext() {
  Json example = ExampleOf(
      model::ScriptRecordType(static_cast<const model::BossHookActionContext*>(nullptr)), 1);
  // Replaces two generated values with ones that suit an early round. The keys must equal the
  // script names, because a different name would add a new key and leave the generated value in
  // place.
  example["hookaction"] = true;
  example["round"] = 3;
  return example;
}

const Command& HookContextCommand() {
  // Takes no positional arguments; the example option alone decides which of the two documents
  // ShowContext prints.
  static const Command command{
      .group = "hook",
      .name = "context",
      .synopsis = "",
      .summary =
          "Prints the battle context as hook scripts see it: every field under its script\n"
          "name with its type and meaning, as JSON.  With --example, prints instead a\n"
          "complete example context that hook run --context accepts.",
      .options = {{"example", "", "print an example context instead"}},
      .min_positional = 0,
      .max_positional = 0,
      .run = ShowContext,
  };
  return command;
}

}  // namespace velmora::cli
