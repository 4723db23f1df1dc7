/*
 * Builds the schema records that describe the trigger conditions and the pit table to the
 * migration. The pit's record embeds the common configuration columns, then the trigger columns,
 * and then adds its own; a fresh table shows its columns in that same order. The trigger
 * conditions have no table name, so their columns reach the database through a struct that embeds
 * them.
 */
#include "modules/config/model/map_pit.h"

namespace velmora::model {

const schema::Record& Event::Declaration() {
  using E = Event;
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference. C++ makes this initialisation thread-safe.
  static const schema::Record r =
      schema::Declare<E>("Event")
          .Field(VELMORA_MEMBER(E, Sprites), "type:int[];comment:'携带精灵数组'", "sprites")
          .Field(VELMORA_MEMBER(E, StartTime),
                 "type:varchar(100);default:'';comment:'触发开始时间'", "start_time")
          .Field(VELMORA_MEMBER(E, EndTime), "type:varchar(100);default:'';comment:'触发结束时间'",
                 "end_time")
          .Field(VELMORA_MEMBER(E, Weather), "type:int[];comment:'触发天气'", "weather")
          .Field(VELMORA_MEMBER(E, Week), "type:int[];comment:'触发的星期'", "week")
          .Field(VELMORA_MEMBER(E, FirstSprites), "type:int[];comment:'首发精灵判断'",
                 "first_sprites")
          .Field(VELMORA_MEMBER(E, MustTask), "type:int[];comment:'必须任务'", "must_task")
          .Field(VELMORA_MEMBER(E, MustItem), "type:int[];comment:'必须道具'", "must_item")
          .Build();
  return r;
}

const schema::Record& MapPit::Declaration() {
  using P = MapPit;
  // min_level, max_level and is_capture name no type; their int64_t members make them bigint
  // columns.
  static const schema::Record r =
      schema::Declare<P>("MapPit")
          .Embed(VELMORA_MEMBER(P, BaseConfig))
          .Embed(VELMORA_MEMBER(P, Event))
          .Field(VELMORA_MEMBER(P, MapID), "type:int;not null;index;comment:'所属地图ID'", "map_id",
                 "地图ID")
          .References("config_map", "map_id")
          .Field(VELMORA_MEMBER(P, RefreshID), "type:int[];comment:'精灵ID列表'", "refresh_id")
          .Field(VELMORA_MEMBER(P, Pos), "type:int[];comment:'坑位位置'", "pos")
          .Field(VELMORA_MEMBER(P, MinLevel), "not null;default:1;comment:'最小等级'", "min_level")
          .Field(VELMORA_MEMBER(P, MaxLevel), "not null;default:1;comment:'最大等级'", "max_level")
          .Field(VELMORA_MEMBER(P, DropItemIds), "type:int[];comment:'掉落物IDs'", "drop_item_ids")
          .Field(VELMORA_MEMBER(P, IsCapture), "default:0;comment:'是否可捕捉'", "is_capture")
          .Build();
  return r;
}

}  // namespace velmora::model
