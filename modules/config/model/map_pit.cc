#include "modules/config/model/map_pit.h"

namespace velmora::model {

const schema::Record& Event::Declaration() {
  using E = Event;
  static const schema::Record r =
      schema::Declare<E>("Event")
          .Field("Sprites", &E::Sprites, "type:int[];comment:'携带精灵数组'", "sprites")
          .Field("StartTime", &E::StartTime, "type:varchar(100);default:'';comment:'触发开始时间'",
                 "start_time")
          .Field("EndTime", &E::EndTime, "type:varchar(100);default:'';comment:'触发结束时间'",
                 "end_time")
          .Field("Weather", &E::Weather, "type:int[];comment:'触发天气'", "weather")
          .Field("Week", &E::Week, "type:int[];comment:'触发的星期'", "week")
          .Field("FirstSprites", &E::FirstSprites, "type:int[];comment:'首发精灵判断'",
                 "first_sprites")
          .Field("MustTask", &E::MustTask, "type:int[];comment:'必须任务'", "must_task")
          .Field("MustItem", &E::MustItem, "type:int[];comment:'必须道具'", "must_item")
          .Build();
  return r;
}

const schema::Record& MapPit::Declaration() {
  using P = MapPit;
  static const schema::Record r =
      schema::Declare<P>("MapPit")
          .Embed("BaseConfig", &P::BaseConfig)
          .Embed("Event", &P::Event)
          .Field("MapID", &P::MapID, "type:int;not null;index;comment:'所属地图ID'", "map_id",
                 "地图ID")
          .Field("RefreshID", &P::RefreshID, "type:int[];comment:'精灵ID列表'", "refresh_id")
          .Field("Pos", &P::Pos, "type:int[];comment:'坑位位置'", "pos")
          .Field("MinLevel", &P::MinLevel, "not null;default:1;comment:'最小等级'", "min_level")
          .Field("MaxLevel", &P::MaxLevel, "not null;default:1;comment:'最大等级'", "max_level")
          .Field("DropItemIds", &P::DropItemIds, "type:int[];comment:'掉落物IDs'", "drop_item_ids")
          .Field("IsCapture", &P::IsCapture, "default:0;comment:'是否可捕捉'", "is_capture")
          .Build();
  return r;
}

}  // namespace velmora::model
