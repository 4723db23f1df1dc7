# The model package as a library for game servers.  `cmake --install` puts
# under the prefix:
#   lib/libvelmora_*.a                  the libraries below
#   include/velmora/...                 the headers the public headers reach
#   lib/cmake/velmora/                  find_package(velmora CONFIG) giving
#                                       the target velmora::model
#   lib/pkgconfig/velmora.pc            the same for pkg-config (static:
#                                       pkg-config --static --libs velmora)
# The engine's headers are never among them: a game server compiles
# against the records and the hook runner without them (the engine's
# library is still linked).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The libraries, each before the ones it uses: the order of the static
# link line in velmora.pc.
set(VELMORA_PACKAGE_LIBRARIES
  velmora_startup velmora_model velmora_pgsql velmora_zovi velmora_initdb velmora_zovidb
  velmora_zovifile velmora_zoviconfig velmora_data velmora_schema_db velmora_schema velmora_pg
  velmora_js velmora_cache velmora_cron velmora_duration velmora_i18n velmora_wordfilter
  velmora_config velmora_file velmora_utf8 velmora_log velmora_log_line velmora_guid
  velmora_snowflake velmora_error)
# Libraries linked by plain name (no package file of their own).
set(VELMORA_PACKAGE_SYSTEM_LIBRARIES boost_stacktrace_backtrace dl)
# The public headers: the model's own (engine bindings, *_internal.h, and
# the self-test's start-up stay out) and the framework's start-up and
# database handles.  Everything they include from this tree comes along.
set(VELMORA_PACKAGE_HEADER_ROOTS
  "modules/config/model/*.h" common/zovi/zovi.h common/zovi/initdb.h)
set(VELMORA_PACKAGE_HEADER_EXCLUDE "_internal[.]h$|_test|/process_init[.]h$")
set(VELMORA_PACKAGE_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
set(VELMORA_PACKAGE_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)

# velmora::model: what a game server links.
add_library(velmora_package INTERFACE)
set_target_properties(velmora_package PROPERTIES EXPORT_NAME model)
target_link_libraries(velmora_package INTERFACE velmora_startup)
target_compile_features(velmora_package INTERFACE cxx_std_20)
target_include_directories(velmora_package INTERFACE
  $<INSTALL_INTERFACE:${VELMORA_PACKAGE_INCLUDEDIR}>)

install(TARGETS velmora_package ${VELMORA_PACKAGE_LIBRARIES} EXPORT velmora_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT velmora_targets NAMESPACE velmora:: FILE velmora-targets.cmake
        DESTINATION ${VELMORA_PACKAGE_CMAKEDIR})

# The package file looks up the same dependencies the build did.
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/velmora-config.cmake.in
  ${CMAKE_BINARY_DIR}/velmora-config.cmake INSTALL_DESTINATION ${VELMORA_PACKAGE_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/velmora-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/velmora-config.cmake
        ${CMAKE_BINARY_DIR}/velmora-config-version.cmake DESTINATION ${VELMORA_PACKAGE_CMAKEDIR})

# velmora.pc: Requires names the modules whose headers the public headers
# include; the libraries needed only to link are spelled out in
# Libs.private (as Requires.private, `pkg-config --static` would also ask
# for the static libraries of those modules' own dependencies, which
# Debian does not ship for all of them).
set(VELMORA_PC_REQUIRES "nlohmann_json")
pkg_check_modules(VELMORA_PC_LINK REQUIRED
  mozjs-102 libpq hiredis libfyaml tomlplusplus pugixml spdlog fmt libcrypto)
list(TRANSFORM VELMORA_PACKAGE_LIBRARIES PREPEND "-l" OUTPUT_VARIABLE pc_libs)
list(TRANSFORM VELMORA_PACKAGE_SYSTEM_LIBRARIES PREPEND "-l" OUTPUT_VARIABLE pc_system_libs)
list(REMOVE_DUPLICATES VELMORA_PC_LINK_LDFLAGS)
list(JOIN pc_libs " " VELMORA_PC_LIBS)
list(JOIN VELMORA_PC_LINK_LDFLAGS " " pc_link)
list(JOIN pc_system_libs " " pc_system)
set(VELMORA_PC_LIBS_PRIVATE "${pc_link} ${pc_system}")
# The prefix is found from the file's own place, so `--prefix` at install
# time holds.
file(RELATIVE_PATH VELMORA_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VELMORA_PC_PREFIX "${VELMORA_PC_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/velmora.pc.in ${CMAKE_BINARY_DIR}/velmora.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/velmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The headers, gathered at install time so the set follows the sources.
install(CODE "
  set(VELMORA_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(VELMORA_HEADER_ROOTS \"${VELMORA_PACKAGE_HEADER_ROOTS}\")
  set(VELMORA_HEADER_EXCLUDE \"${VELMORA_PACKAGE_HEADER_EXCLUDE}\")
  set(VELMORA_HEADER_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VELMORA_PACKAGE_INCLUDEDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_headers.cmake)

# A game server's build against a scratch install of this tree: the
# example in examples/game-server, through the CMake package and through
# velmora.pc, run against the test PostgreSQL.  Not in sanitizer builds:
# their libraries need the sanitizer's run-time, which a user's build of
# the example does not link.
if(VELMORA_SANITIZE STREQUAL "")
  add_test(NAME game_server_example
           COMMAND bash ${CMAKE_SOURCE_DIR}/examples/game-server/run_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(game_server_example PROPERTIES TIMEOUT 900)
endif()
