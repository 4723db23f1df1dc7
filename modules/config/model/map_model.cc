/*
 * Declares the table of models placed on maps as a schema record, built once and returned by
 * reference. Each row names its map through map_id, and the checks in the chain limit the model
 * type and the facing direction.
 */
#include "modules/config/model/map_model.h"

namespace velmora::model {

const schema::Record& MapModel::Declaration() {
  using M = MapModel;
  // References, OneOf and Range each qualify the field declared just before them, so moving a
  // field means moving its check as well. Scale is decimal(6,2), which keeps two decimals and tops
  // out at 9999.99, so 1.256 is stored as 1.26. Cloths shares a 255-character limit with its JSON
  // punctuation: [11,12] already takes 7 characters.
  static const schema::Record r =
      schema::Declare<M>("MapModel")
          .Embed(VELMORA_MEMBER(M, Model))
          .Field(VELMORA_MEMBER(M, MapID), "type:int;not null;index;comment:'所属地图ID'", "map_id",
                 "地图ID")
          .References("config_map", "map_id")
          .Field(VELMORA_MEMBER(M, ModelID), "not null;default:0;comment:'模型ID(NPCID或精灵ID)'",
                 "model_id", "模型ID")
          .Field(VELMORA_MEMBER(M, ModelType),
                 "type:int;default:0;comment:'模型类型(0:精灵,1:NPC)'", "model_type", "模型类型")
          .OneOf({0, 1})
          .Field(VELMORA_MEMBER(M, ModelName), "type:varchar(100);default:'';comment:'模型名称'",
                 "model_name", "模型名称")
          .Field(VELMORA_MEMBER(M, HeadTalk),
                 "type:varchar(255);default:'';comment:'头顶对话框内容'", "head_talk",
                 "头顶对话框内容")
          .Field(VELMORA_MEMBER(M, Pos), "type:varchar(255);default:'';comment:'位置'", "pos",
                 "位置")
          .Field(VELMORA_MEMBER(M, HP), "type:int;default:0;comment:'血量'", "hp", "血量")
          .Field(VELMORA_MEMBER(M, Scale), "type:decimal(6,2);default:1;comment:'缩放倍数'",
                 "scale", "缩放倍数")
          .Field(VELMORA_MEMBER(M, Direction), "type:int;default:2;comment:'方向(0-7)'",
                 "direction", "BOSS方向")
          .Range(0, 7)
          .Field(VELMORA_MEMBER(M, TriggerPlotID), "default:0;comment:'触发剧情ID（0表示无剧情）'",
                 "trigger_plot_id", "触发剧情ID")
          .Field(VELMORA_MEMBER(M, Cloths), "type:varchar(255);default:'';comment:'服装'", "cloths",
                 "服装")
          .Field(VELMORA_MEMBER(M, Shinyid), "type:int;default:0;comment:'是否发光'", "shiny",
                 "是否发光")
          .Build();
  return r;
}

}  // namespace velmora::model
