# Sanitizer builds.  Configure a separate build tree with
#
#   -DVELMORA_SANITIZE=address,undefined   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DVELMORA_SANITIZE=thread              ThreadSanitizer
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

# velmora_check_targets: every executable CTest may run, i.e. all of them but
# the benchmarks and fuzz targets, which a sanitizer build does not run.
# Collected once the whole tree is declared.
function(_velmora_collect_executables dir out)
  set(found)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    if(sub MATCHES "^${CMAKE_SOURCE_DIR}/(bench|fuzz)(/|$)")
      continue()
    endif()
    _velmora_collect_executables("${sub}" sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_velmora_add_check_targets)
  _velmora_collect_executables("${CMAKE_SOURCE_DIR}" executables)
  add_custom_target(velmora_check_targets)
  if(executables)
    add_dependencies(velmora_check_targets ${executables})
  endif()
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _velmora_add_check_targets)
