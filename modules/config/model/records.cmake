# The configuration records, their declarations and the registration list,
# added to velmora_model.
target_sources(velmora_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/model_schema.cc
  ${CMAKE_CURRENT_LIST_DIR}/base_pet.cc
  ${CMAKE_CURRENT_LIST_DIR}/boss_effect.cc
  ${CMAKE_CURRENT_LIST_DIR}/cdk.cc
  ${CMAKE_CURRENT_LIST_DIR}/config_egg.cc
  ${CMAKE_CURRENT_LIST_DIR}/fight_rule.cc
  ${CMAKE_CURRENT_LIST_DIR}/fusion_material.cc
  ${CMAKE_CURRENT_LIST_DIR}/fusion_pet.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_gift.cc
  ${CMAKE_CURRENT_LIST_DIR}/map.cc
  ${CMAKE_CURRENT_LIST_DIR}/map_model.cc
  ${CMAKE_CURRENT_LIST_DIR}/map_node.cc
  ${CMAKE_CURRENT_LIST_DIR}/map_pit.cc
  ${CMAKE_CURRENT_LIST_DIR}/pet_gift.cc
  ${CMAKE_CURRENT_LIST_DIR}/server_list.cc
  ${CMAKE_CURRENT_LIST_DIR}/server_show.cc
  ${CMAKE_CURRENT_LIST_DIR}/shiny.cc
  ${CMAKE_CURRENT_LIST_DIR}/shop.cc
  ${CMAKE_CURRENT_LIST_DIR}/sign.cc
  ${CMAKE_CURRENT_LIST_DIR}/task.cc
  ${CMAKE_CURRENT_LIST_DIR}/tower_110.cc
  ${CMAKE_CURRENT_LIST_DIR}/user_talk.cc
  ${CMAKE_CURRENT_LIST_DIR}/register.cc
)
target_link_libraries(velmora_model PUBLIC velmora_schema velmora_data velmora_initdb velmora_zoviconfig)

velmora_test(model_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_test.cc
  LIBS velmora_model)
velmora_test(model_migration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/migration_test.cc
  LIBS velmora_model)
