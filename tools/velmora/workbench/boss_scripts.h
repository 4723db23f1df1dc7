// The boss table as the hook workbench sees it: the bosses with their
// scripts, and saving a script only over the row the designer loaded.
//
// Every statement names the table and its columns as the boss record
// declares them, and passes every value as a parameter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/utils/error.h"
#include "platform/pg/pg.h"

namespace velmora::cli {

struct BossScriptRow {
  uint64_t id = 0;
  int64_t map_id = 0;
  int64_t mon_id = 0;
  std::string script;
  // The row's updateTime in PostgreSQL's text form, or empty when unset.
  // A save names the value it loaded; it is compared as a point in time.
  std::string update_time;
  std::string remark;  // the designers' note on the boss
};

// The outcome of a save that did not store the script.
enum class SaveRefusal {
  kNone,
  kNotFound,  // no boss with that id
  kChanged,   // the row's updateTime is no longer the one loaded
};

struct SaveResult {
  SaveRefusal refusal = SaveRefusal::kNone;
  BossScriptRow row;  // the row as stored, when stored
};

class BossScripts {
 public:
  explicit BossScripts(std::shared_ptr<pg::Pool> pool) : pool_(std::move(pool)) {}

  // Every boss by id (at most `limit` of them), scripts whole.
  Result<std::vector<BossScriptRow>> List(size_t limit) const;
  // One boss, or nullopt when there is none with that id.
  Result<std::optional<BossScriptRow>> Find(uint64_t id) const;
  // Stores `script` as the boss's script and stamps updateTime, in one
  // statement, only while the row's updateTime equals `loaded_update_time`
  // (empty: unset).  The script is not checked here.
  Result<SaveResult> SaveScript(uint64_t id, const std::string& script,
                                const std::string& loaded_update_time) const;

 private:
  std::shared_ptr<pg::Pool> pool_;
};

}  // namespace velmora::cli
