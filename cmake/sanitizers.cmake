# Sanitizer builds.  Configure a separate build tree with
#
#   -DVELMORA_SANITIZE=address,undefined   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DVELMORA_SANITIZE=thread              ThreadSanitizer
#
# (with -DVELMORA_FUZZ=ON and clang, address,undefined also builds the
# libFuzzer targets: scripts/test-fuzz.sh)
#
# and every target of that tree is instrumented.  The normal build leaves
# VELMORA_SANITIZE empty and this file changes nothing in it.
# scripts/test-sanitizers.sh builds and runs both kinds.

if(VELMORA_SANITIZE STREQUAL "")
  return()
endif()

set(_velmora_sanitize_kinds "address,undefined" "thread")
if(NOT VELMORA_SANITIZE IN_LIST _velmora_sanitize_kinds)
  message(FATAL_ERROR
    "VELMORA_SANITIZE=${VELMORA_SANITIZE}: use address,undefined or thread")
endif()

set(_velmora_sanitize_flags
  -fsanitize=${VELMORA_SANITIZE}
  # Whole call stacks in reports, also through code built without them.
  -fno-omit-frame-pointer)
if(VELMORA_SANITIZE STREQUAL "address,undefined")
  # Undefined behaviour is a test failure, not a line in the log.
  list(APPEND _velmora_sanitize_flags -fno-sanitize-recover=undefined)
endif()
if(VELMORA_FUZZ)
  # libFuzzer's coverage instrumentation everywhere, so the libraries under
  # test guide it too; each target links the driver itself.  vptr checks
  # are off: the script engine is built without RTTI.
  list(APPEND _velmora_sanitize_flags -fsanitize=fuzzer-no-link -fno-sanitize=vptr)
endif()

add_compile_options(${_velmora_sanitize_flags}
  # The instrumentation hides from GCC's flow analysis that a std::variant
  # alternative is set before it is read, and every copy of one then warns;
  # the normal build keeps the warning.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
add_link_options(${_velmora_sanitize_flags})

# Test discovery runs each test binary to list its tests.  Doing that when
# CTest runs, rather than right after linking, gives it the sanitizer
# settings the test script exports, and lists nothing in a binary no one runs.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
