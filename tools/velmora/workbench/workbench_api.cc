/*
 * Turns a request's JSON text into a call on the script runner, the script checker or the boss
 * table, and the result into a status with a JSON document. The reading helpers share one
 * convention: an empty optional means go on, a filled one is the refusal, which the caller returns
 * at once. Nothing is therefore run or stored until the request has been read in full. A run
 * gathers its settings in one HookTrialRequest, while a save goes through reading, checking and
 * storing in that order. No state is kept here between requests.
 */
#include "tools/velmora/workbench/workbench_api.h"

#include <optional>
#include <utility>

#include "tools/velmora/studio/hook_context.h"
#include "tools/velmora/studio/hook_lint.h"
#include "tools/velmora/studio/hook_trial.h"
#include "tools/velmora/studio/json_input.h"

namespace velmora::cli {
namespace {

constexpr const char* kDefaultScriptName = "script.js";

std::string WrongType(const std::string& key, const std::string& expected, const Json& value) {
  return "\"" + key + "\": expected " + expected + ", got " + DescribeJson(value);
}

// Reads an optional string member; a wrong type is an error.
std::optional<ApiReply> ReadString(const Json& request, const std::string& key,
                                   std::optional<std::string>& out) {
  // Absent and null both leave `out` unset and count as success, so a caller that must tell them
  // apart has to look the key up itself, as SaveBossScript does for "updateTime".
  auto found = request.find(key);
  if (found == request.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return ApiError(400, WrongType(key, "a string", *found));
  out = found->get<std::string>();
  return std::nullopt;
}

// Reads the request's script, which must be there.
std::optional<ApiReply> ReadScript(const Json& request, std::optional<std::string>& out) {
  if (auto refused = ReadString(request, "script", out)) return refused;
  // An empty string passes, since only an absent or null script leaves `out` unset.
  if (!out) return ApiError(400, "\"script\": expected a string");
  return std::nullopt;
}

// The name only labels messages, so a missing, empty or wrongly typed one falls back to the
// default instead of refusing the request.
std::string ScriptName(const Json& request) {
  auto found = request.find("name");
  if (found == request.end() || !found->is_string() || found->get<std::string>().empty())
    return kDefaultScriptName;
  return Abbreviate(found->get<std::string>(), 200);
}

std::optional<ApiReply> ReadRunOptions(const Json& request, HookTrialRequest& trial) {
  if (auto found = request.find("repeat"); found != request.end() && !found->is_null()) {
    // The type is tested before the value is fetched, so a text or a fraction never reaches get.
    // Both ends of the range are allowed: 1 and kMaxServeRepeat pass, 0 is refused.
    if (!found->is_number_integer() || found->get<int64_t>() < 1 ||
        found->get<int64_t>() > kMaxServeRepeat) {
      return ApiError(
          400, WrongType("repeat", "a whole number from 1 to " + std::to_string(kMaxServeRepeat),
                         *found));
    }
    trial.repeat = found->get<int64_t>();
  }
  if (auto found = request.find("unset"); found != request.end() && !found->is_null()) {
    if (!found->is_array()) return ApiError(400, WrongType("unset", "an array", *found));
    for (const Json& name : *found) {
      // UnsetCallback records the name in `trial` and its false result refuses the request, so one
      // unknown name in the list is enough for a 400. An empty list changes nothing.
      if (!name.is_string() || !UnsetCallback(name.get<std::string>(), trial))
        return ApiError(400, WrongType("unset", "use-skill or switch-pet", name));
    }
  }
  if (auto found = request.find("console"); found != request.end() && !found->is_null()) {
    if (!found->is_boolean()) return ApiError(400, WrongType("console", "true or false", *found));
    trial.console = found->get<bool>();
  }
  return std::nullopt;
}

std::optional<ApiReply> ReadRunInput(const Json& request, HookTrialRequest& trial) {
  if (auto found = request.find("context"); found != request.end() && !found->is_null()) {
    if (!found->is_object()) return ApiError(400, WrongType("context", "an object", *found));
    // The object is turned back into text because the trial takes its context as JSON text. A null
    // context leaves context_json unset, so it can stand beside an "arg".
    trial.context_json = found->dump();
  }
  // The command line's --arg values, as JSON or as the same texts.
  if (auto found = request.find("arg"); found != request.end()) {
    // Null is a value here, unlike in the other fields: a null "arg" becomes the text null, and
    // only a missing key leaves trial.arg unset. The JSON true and the string "true" both give the
    // text true.
    if (found->is_string()) {
      trial.arg = found->get<std::string>();
    } else if (found->is_null() || found->is_boolean() || found->is_number_integer()) {
      trial.arg = found->dump();
    } else {
      return ApiError(400, WrongType("arg", "none, null, true, false or an integer", *found));
    }
  }
  // This has to follow both reads, as it tests what they stored.
  if (trial.arg && trial.context_json)
    return ApiError(400, "\"context\" and \"arg\" cannot be used together");
  return ReadString(request, "script", trial.script);
}

std::optional<uint64_t> BossId(const std::string& text) {
  // The upper bound is INT64_MAX, so the cast to unsigned below cannot change the number. Zero and
  // negative ids are refused, and callers answer them with the same 404 as an id that has no row.
  auto id = ParseInteger(text, 1, INT64_MAX);
  if (!id) return std::nullopt;
  return static_cast<uint64_t>(*id);
}

ApiReply NoBoss(const std::string& id_text) {
  return ApiError(404, "no boss with id " + Abbreviate(id_text, 40));
}

// An empty update time is sent as null. A page that sends the null back gets it turned into an
// empty text again in SaveBossScript, so such a row can still be saved.
Json BossJson(const BossScriptRow& row) {
  return {{"id", row.id},
          {"map_id", row.map_id},
          {"mon_id", row.mon_id},
          {"script", row.script},
          {"updateTime", row.update_time.empty() ? Json() : Json(row.update_time)}};
}

std::string FirstLine(const std::string& script) {
  // Leading blank lines and indentation are skipped first. For "\n  a = 1;\r\n" start is 3 and end
  // is 9, which gives the six characters "a = 1;". Without a later line break the rest of the text
  // is taken.
  size_t start = script.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  size_t end = script.find_first_of("\r\n", start);
  return Abbreviate(script.substr(start, end == std::string::npos ? end : end - start), 120);
}

}  // namespace

ApiReply ApiError(int status, const std::string& message) { return {status, {{"error", message}}}; }

std::optional<ApiReply> ReadJsonObject(const std::string& body, Json& out) {
  Result<Json> json = ParseJson("request body", body);
  if (json.err) return ApiError(400, json.err.message());
  if (!json.value.is_object()) return ApiError(400, "request body: expected a JSON object");
  // `out` is assigned only once the body is known to be an object, which lets the readers call
  // find on it without further tests.
  out = std::move(json.value);
  return std::nullopt;
}

ApiReply RunScript(const std::string& body, std::function<void()> before_call) {
  Json request;
  if (auto refused = ReadJsonObject(body, request)) return *refused;
  HookTrialRequest trial;
  trial.script_path = ScriptName(request);
  trial.context_source = "context";
  trial.time_budget = kServeTimeBudget;
  trial.before_call = std::move(before_call);
  if (auto refused = ReadRunInput(request, trial)) return *refused;
  if (auto refused = ReadRunOptions(request, trial)) return *refused;
  HookTrial result = RunHookTrial(trial);
  // Only a bad request becomes an error status. Any other outcome of the trial is answered with
  // 200, and its document tells what happened.
  if (result.status == TrialStatus::kBadRequest) return ApiError(400, result.message);
  return {200, std::move(result.output)};
}

ApiReply CheckScript(const std::string& body) {
  Json request;
  if (auto refused = ReadJsonObject(body, request)) return *refused;
  std::optional<std::string> script;
  if (auto refused = ReadScript(request, script)) return *refused;
  HookLint lint = LintHookScript(ScriptName(request), *script);
  return {200, {{"scripts", Json::array({std::move(lint.entry)})}}};
}

ApiReply ContextReference() { return {200, HookContextReference()}; }

ApiReply ExampleContext() { return {200, ExampleHookContext()}; }

ApiReply ListBosses(const BossScripts& bosses) {
  auto rows = bosses.List(kMaxListedBosses);
  if (rows.err) return ApiError(503, rows.err.message());
  Json list = Json::array();
  for (const BossScriptRow& row : rows.value) {
    // The list carries the script's first line in place of its text; GetBoss gives the whole
    // script.
    list.push_back({{"id", row.id},
                    {"map_id", row.map_id},
                    {"mon_id", row.mon_id},
                    {"remark", Abbreviate(row.remark, 120)},
                    {"first_line", FirstLine(row.script)}});
  }
  return {200, {{"bosses", std::move(list)}}};
}

ApiReply GetBoss(const BossScripts& bosses, const std::string& id_text) {
  auto id = BossId(id_text);
  if (!id) return NoBoss(id_text);
  // Two failures are kept apart: an error from the table is a 503, while a lookup that worked but
  // found no row is a 404.
  auto row = bosses.Find(*id);
  if (row.err) return ApiError(503, row.err.message());
  if (!row.value) return NoBoss(std::to_string(*id));
  return {200, BossJson(*row.value)};
}

ApiReply SaveBossScript(const BossScripts& bosses, const std::string& id_text,
                        const std::string& body, std::string& saved) {
  auto id = BossId(id_text);
  if (!id) return NoBoss(id_text);
  Json request;
  if (auto refused = ReadJsonObject(body, request)) return *refused;
  std::optional<std::string> script, loaded;
  if (auto refused = ReadScript(request, script)) return *refused;
  if (auto refused = ReadString(request, "updateTime", loaded)) return *refused;
  // ReadString accepts a missing key, so it is looked up again here. Null is allowed and means the
  // row was loaded without an update time, but leaving the key out would give the save nothing to
  // compare with.
  if (request.find("updateTime") == request.end())
    return ApiError(400, "\"updateTime\": expected the value the boss was loaded with");
  // The column is text: a NUL cannot be stored, and cutting there would
  // save a different script from the one checked.
  if (script->find('\0') != std::string::npos)
    return ApiError(422, "the script holds a NUL character, which the script column cannot store");
  // The check runs before the table is touched, so a script that fails it leaves the row as it
  // was.
  HookLint lint = LintHookScript("boss " + std::to_string(*id), *script);
  if (lint.failed)
    return {422, {{"error", "not saved: " + lint.failure}, {"check", std::move(lint.entry)}}};
  auto result = bosses.SaveScript(*id, *script, loaded.value_or(""));
  if (result.err) return ApiError(503, result.err.message());
  if (result.value.refusal == SaveRefusal::kNotFound) return NoBoss(std::to_string(*id));
  if (result.value.refusal == SaveRefusal::kChanged) return ApiError(409, "changed since loaded");
  const BossScriptRow& row = result.value.row;
  // `saved` is set only after a successful save; on every refusal above it keeps what the caller
  // put there.
  saved = "boss " + std::to_string(row.id) + ": script saved (" + std::to_string(script->size()) +
          " bytes, updateTime " + row.update_time + ")";
  return {200, BossJson(row)};
}

}  // namespace velmora::cli
