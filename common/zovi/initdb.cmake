# Database handles per group and table registration, with the base record.
add_library(velmora_initdb
  ${CMAKE_CURRENT_LIST_DIR}/initdb.cc
  ${CMAKE_CURRENT_LIST_DIR}/model.cc)
target_include_directories(velmora_initdb PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(velmora_initdb PUBLIC velmora_error velmora_pg velmora_zovidb velmora_zoviconfig velmora_duration)

velmora_test(initdb_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/initdb_test.cc LIBS velmora_initdb velmora_pgsql)
