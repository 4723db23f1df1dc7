/*
 * Declares the mineral collection table: where a point lies, its type, its limits and the items it
 * gives.
 */
#include "modules/config/model/user_talk.h"

namespace velmora::model {

const schema::Record& MineralCollectionConfig::Declaration() {
  using M = MineralCollectionConfig;
  // MapID refers to the map_id column of config_map, named explicitly as the target. Its index is
  // not unique, so one map can have several points. MapID, Type and DailyCollectCount are not null
  // without a default, so an SQL insert has to supply them.
  static const schema::Record r =
      schema::Declare<M>("MineralCollectionConfig")
          .Embed(VELMORA_MEMBER(M, BaseConfig))
          .Field(VELMORA_MEMBER(M, MapID),
                 "column:map_id;not "
                 "null;index:idx_mineral_collection_config_map_id;comment:矿产所在地图ID",
                 "map_id")
          .References("config_map", "map_id")
          .Field(VELMORA_MEMBER(M, Limit), "column:limit;default:0;comment:限制数量", "limit")
          .Field(VELMORA_MEMBER(M, Type),
                 "column:type;not null;index:idx_mineral_collection_config_type;comment:类型",
                 "type")
          .Field(VELMORA_MEMBER(M, DailyCollectCount),
                 "column:daily_collect_count;not null;comment:可采集次数", "daily_collect_count")
          .Field(VELMORA_MEMBER(M, ItemIDS),
                 "column:item_ids;type:jsonb;index:idx_mineral_collection_config_item_id;"
                 "comment:物品编号（对应道具系统ID）",
                 "item_ids")
          .Build();
  return r;
}

}  // namespace velmora::model
