// The configuration set of one database on the test PostgreSQL server, for
// bench/config_load.sh: loads it ROUNDS times and prints one JSON line with
//   load_ms        the fastest load (ConfigSet::Load, one transaction)
//   heap_bytes     heap the loaded set holds (allocated bytes, malloc's count)
//   rss_bytes      resident memory the set adds, once freed memory is returned
//   check_ms       every declared rule over the set (the rules of data check)
//   violations     what the rules found
//   rows           rows in the set
//
//   config_load DATABASE [ROUNDS]
//
// The server and the user come from libpq's variables (PGHOST, PGPORT,
// PGUSER, PGPASSWORD).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <malloc.h>

#include "modules/config/model/config_set.h"
#include "modules/config/model/register.h"
#include "tools/velmora/cli/data_checks.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

size_t Resident() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc < 2) {
    std::fprintf(stderr, "usage: config_load DATABASE [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  auto pool = pg::Pool::Open("dbname=" + std::string(argv[1]) + " sslmode=disable");
  if (pool.err) {
    std::fprintf(stderr, "config_load: %s\n", pool.err.Describe().c_str());
    return 1;
  }
  // The pool's connection and the registration list come first, so that
  // the memory measured is the set's.
  if (Error err = pool.value->Exec("SELECT 1")) {
    std::fprintf(stderr, "config_load: %s\n", err.Describe().c_str());
    return 1;
  }
  (void)model::RegistrationList();

  std::shared_ptr<const model::ConfigSet> set;
  double best_ms = 0;
  size_t heap = 0, rss = 0;
  for (int i = 0; i < rounds; ++i) {
    set.reset();
    size_t heap_before = HeapInUse(), rss_before = Resident();
    auto start = Clock::now();
    auto loaded = model::ConfigSet::Load(*pool.value);
    double ms = MillisSince(start);
    if (loaded.err) {
      std::fprintf(stderr, "config_load: %s\n", loaded.err.Describe().c_str());
      return 1;
    }
    set = loaded.value;
    if (i == 0 || ms < best_ms) best_ms = ms;
    heap = HeapInUse() - heap_before;
    rss = Resident() - rss_before;
  }
  size_t rows = 0;
  for (const auto& table : set->tables()) rows += table->size();

  auto start = Clock::now();
  auto violations = set->Check(cli::DataChecks());
  double check_ms = MillisSince(start);
  std::printf(
      "{\"load_ms\": %.1f, \"heap_bytes\": %zu, \"rss_bytes\": %zu, \"check_ms\": %.1f, "
      "\"violations\": %zu, \"rows\": %zu}\n",
      best_ms, heap, rss, check_ms, violations.size(), rows);
  return 0;
}
