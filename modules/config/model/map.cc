/*
 * Declares the map table as a schema record, built on first use; other tables point at its map_id
 * column.
 */
#include "modules/config/model/map.h"

namespace velmora::model {

const schema::Record& MapConfig::Declaration() {
  using M = MapConfig;
  // MapID adds primaryKey to the key that comes with the embedded Model, which makes the key a
  // pair. OneOf belongs to WeatherType, so a new weather code must be added there too.
  static const schema::Record r =
      schema::Declare<M>("MapConfig")
          .Embed(VELMORA_MEMBER(M, Model))
          .Field(VELMORA_MEMBER(M, MapID), "primaryKey;not null;comment:'地图唯一ID（主键）'",
                 "map_id", "地图ID")
          .Field(VELMORA_MEMBER(M, WeatherType),
                 "type:int[];comment:'天气类型（ 0 晴天,1-雨天，2-雪天）'", "weather_type")
          .OneOf({0, 1, 2})
          .Field(VELMORA_MEMBER(M, IsTimeSpace), "default:0;comment:'是否超时空'", "is_time_space")
          .Field(VELMORA_MEMBER(M, DropItemIds), "type:int[];comment:'掉落物IDs'", "drop_item_ids")
          .Field(VELMORA_MEMBER(M, Remark),
                 "type:varchar(255);default:'';comment:'性别配置备注（如：默认性别规则）'",
                 "remark")
          .Build();
  return r;
}

}  // namespace velmora::model
