// Property checks inside fuzz targets.  A failed property aborts, so
// libFuzzer keeps the input as a crash, just as it does for a sanitizer
// report.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond, detail)                                                            \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      const std::string fuzz_detail_(detail);                                               \
      std::fprintf(stderr, "%s:%d: property failed: %s\n  %s\n", __FILE__, __LINE__, #cond, \
                   fuzz_detail_.c_str());                                                   \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
