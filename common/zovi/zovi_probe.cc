// Runs the framework start-up the way the self-test executable does, then
// reports the shared state on standard error (log lines go to standard
// output).  Exit status 2 after a start-up panic.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/zovi/global.h"
#include "common/zovi/zovi.h"
#include "common/zovi/zovifile/zovifile.h"

namespace {

using namespace velmora;

std::string CacheRoundTrip() {
  // The explicit length keeps the zero byte, where a plain literal would end after "v". With 0xff
  // added, the round trip also covers bytes that are not text.
  const std::string value("v\0\xff", 3);
  if (Error err = zovi::CacheManager->Set("zovi_probe:key", value, std::chrono::seconds(30)))
    return err.message();
  Result<std::optional<std::string>> got = zovi::CacheManager->Get("zovi_probe:key");
  if (got.err) return got.err.message();
  if (Error err = zovi::CacheManager->Remove("zovi_probe:key")) return err.message();
  // got.value is optional, so an entry that was not found compares unequal and gives "mismatch".
  return got.value == value ? "ok" : "mismatch";
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the Init calls because zovi::Init works on the facility instance.
  config::Facility::Configure(argc, argv);
  try {
    zoviconfig::Init();
    zovifile::Init();
    zovi::Init(argc, argv);
  } catch (const Panic& p) {
    // Start-up may have stopped at any step, which Shutdown allows for. Calling it first writes
    // queued log lines before the panic is reported.
    zovi::Shutdown();
    std::fprintf(stderr, "panic: %s\n", p.error().Describe().c_str());
    return 2;
  }
  // The cast gives null for any other adapter type. Redis mode replaces the adapter of
  // CacheManager only, so CacheEPS is reported separately.
  bool eps_in_memory =
      dynamic_cast<cache::MemoryAdapter*>(zovi::CacheEPS->adapter().get()) != nullptr;
  std::fprintf(stderr, "redis_mode=%s redis_client=%s eps_in_memory=%s\n",
               zovi::IsRedisMode ? "true" : "false", zovi::Redis ? "present" : "absent",
               eps_in_memory ? "true" : "false");
  std::fprintf(stderr, "cache_roundtrip=%s\n", CacheRoundTrip().c_str());
  std::fprintf(stderr, "TZ=%s\n", std::getenv("TZ"));
  std::fprintf(stderr, "node=%d cron_running=%s filter_words=%zu\n",
               zovi::DefaultGenerator->GetNodeID(), zovi::Cron->Running() ? "true" : "false",
               zovi::Filter->WordCount());
  // The result is inverted: false from Validate is printed as filter_blocks=true.
  std::fprintf(stderr, "filter_blocks=%s\n",
               zovi::Filter->Validate("a probe-word here") ? "false" : "true");
  log::Info(*zovi::Logger, "after start-up");
  return 0;
}
