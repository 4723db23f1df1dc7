# Start-up of the framework core and its shared state.
add_library(velmora_zovi
  ${CMAKE_CURRENT_LIST_DIR}/global.cc
  ${CMAKE_CURRENT_LIST_DIR}/zovi.cc)
target_include_directories(velmora_zovi PUBLIC ${VELMORA_SOURCE_DIR})
target_link_libraries(velmora_zovi PUBLIC
  velmora_error velmora_snowflake velmora_log velmora_guid velmora_i18n
  velmora_cache velmora_cron velmora_wordfilter velmora_config velmora_zoviconfig
  velmora_zovifile velmora_initdb)

# A start-up run in a child process, as the self-test executable does it.
add_executable(zovi_probe ${CMAKE_CURRENT_LIST_DIR}/zovi_probe.cc)
target_link_libraries(zovi_probe PRIVATE velmora_zovi)

velmora_test(zovi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zovi_test.cc LIBS velmora_zovi velmora_child_process)
target_compile_definitions(zovi_test PRIVATE ZOVI_PROBE_PATH="$<TARGET_FILE:zovi_probe>")
add_dependencies(zovi_test zovi_probe)
