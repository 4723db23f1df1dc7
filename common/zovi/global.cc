// Step A of start-up: creates the shared state of global.h.
#include "common/zovi/global.h"

#include <cstdlib>

#include "common/zovi/zovi.h"
#include "platform/guid/guid.h"

namespace velmora::zovi {

std::unique_ptr<snowflake::Generator> NewDefaultGenerator(uint32_t game_online_id) {
  return snowflake::NewGen(kGeneratorEpoch, static_cast<uint8_t>(game_online_id));
}

void CreateSharedState(int argc, char** argv) {
  zoviconfig::Init();  // builds the record unless it exists already
  Config = zoviconfig::Config;
  ModelInfo = new ModelInfoMap();
  InitOrmDBS();
  CacheEPS = new cache::Cache();
  CacheManager = new cache::Cache();
  ProcessFlag = new std::string(guid::New());
  I18n = new i18n::Manager();
  FuncMap = new FuncMapType();
  CmdCache = new CmdMap();

  log::Options log_options;
  log_options.debug = log::DebugEnabled(argc, argv);
  log_options.process_trace = log::TraceFromEnvironment();
  Logger = new log::Logger(std::move(log_options));
  std::atexit(Shutdown);  // queued lines reach the output at exit

  Cron = new cron::Cron();
  DefaultGenerator = NewDefaultGenerator(Config->GameOnlineID).release();
}

}  // namespace velmora::zovi
