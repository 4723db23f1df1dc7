// The JSON API of the hook workbench (`velmora hook serve`), apart from
// HTTP: each request's body in, a status and a JSON document out.  Runs and
// checks answer exactly what `velmora hook run` and `velmora hook check`
// print; the boss requests read and write the boss table.
//
// Every function here is safe to call from several threads at once; each
// thread runs scripts in its own engine context.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/velmora/studio/values.h"
#include "tools/velmora/workbench/boss_scripts.h"

namespace velmora::cli {

// Request bodies over this size are refused before they are read whole.
inline constexpr size_t kMaxRequestBytes = size_t{1} << 20;  // 1 MiB
// A page asks for a few rounds; a million (the command line's limit) would
// hold one of the server's few threads for a minute.
inline constexpr int64_t kMaxServeRepeat = 10000;
// A run request stops starting calls after this long (the runner's own
// time limit bounds each call).
inline constexpr std::chrono::milliseconds kServeTimeBudget{10000};
// Bosses listed at most; a boss table holds a few hundred.
inline constexpr size_t kMaxListedBosses = 10000;

struct ApiReply {
  int status = 200;
  Json body;
};

// {"error": message} with that status.
ApiReply ApiError(int status, const std::string& message);

// The request's body as a JSON object, or the 400 that says why not.
std::optional<ApiReply> ReadJsonObject(const std::string& body, Json& out);

// POST /api/run: {"script": text or null (no boss record), "name": the
// script's name in messages (default "script.js"), "context": object or
// null, "arg": none|null|true|false|integer (instead of a context),
// "unset": ["use-skill", "switch-pet"], "repeat": 1..kMaxServeRepeat,
// "console": bool}.  Answers the document of `hook run`; 400 for a request
// that hook run would refuse as a usage error.  `before_call`, when set,
// is called just before each call of the script starts.
ApiReply RunScript(const std::string& body, std::function<void()> before_call = {});

// POST /api/check: {"script": text, "name": ...}.  Answers the document of
// `hook check` for that one script.
ApiReply CheckScript(const std::string& body);

// GET /api/context: the document of `hook context`, the fields scripts
// see (the page completes them).
ApiReply ContextReference();

// GET /api/context/example.
ApiReply ExampleContext();

// GET /api/bosses: {"bosses": [{"id", "map_id", "mon_id", "remark",
// "first_line"}]}.
ApiReply ListBosses(const BossScripts& bosses);

// GET /api/bosses/ID: {"id", "map_id", "mon_id", "script", "updateTime"}.
ApiReply GetBoss(const BossScripts& bosses, const std::string& id);

// PUT /api/bosses/ID/script with {"script", "updateTime"} (the value GetBoss
// gave).  Stores the script when it passes the checks of `hook check`
// (422 with the check's entry otherwise) and the row still has that
// updateTime (409 "changed since loaded" otherwise).  Answers the boss as
// GetBoss does after the save.  `saved` receives a line for the log.
ApiReply SaveBossScript(const BossScripts& bosses, const std::string& id, const std::string& body,
                        std::string& saved);

}  // namespace velmora::cli
