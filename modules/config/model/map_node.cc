/*
 * Declares the table of map nodes as a schema record, built once and shared. Two embedded parts,
 * BaseConfig and Event, come first, followed by the node's own columns for its map, rewards, story
 * and bosses.
 */
#include "modules/config/model/map_node.h"

namespace velmora::model {

// MapID and BossIds both refer to other tables, but the boss reference is declared with kWarning
// and targets the id column of config_boss, while the map reference targets map_id. OneOf limits
// IsGroupBoss only; IsBroadcast holds a model identifier, with 0 for no broadcast, so it must not
// be treated as a 0 or 1 flag.
const schema::Record& MapNode::Declaration() {
  using N = MapNode;
  // IsBroadcast and IsGroupBoss are unsigned but declared with the generic
  // type int, so they are integer columns unlike the bigint NodeID.
  static const schema::Record r =
      schema::Declare<N>("MapNode")
          .Embed(VELMORA_MEMBER(N, BaseConfig))
          .Embed(VELMORA_MEMBER(N, Event))
          .Field(VELMORA_MEMBER(N, MapID), "type:int;not null;index;comment:'所属地图ID'", "map_id",
                 "地图ID")
          .References("config_map", "map_id")
          .Field(VELMORA_MEMBER(N, NodeID), "not null;default:0;comment:'节点ID'", "node_id",
                 "节点ID")
          .Field(VELMORA_MEMBER(N, NodeName), "type:varchar(100);default:'';comment:'节点名称'",
                 "node_name", "节点名称")
          .Field(VELMORA_MEMBER(N, WinBonusID), "default:0;comment:'胜利奖励ID'", "win_bonus_id")
          .Field(VELMORA_MEMBER(N, FailBonusID), "default:0;comment:'失败奖励ID'", "fail_bonus_id")
          .Field(VELMORA_MEMBER(N, IsBroadcast),
                 "type:int;default:0;comment:'广播模型ID(0表示不广播)'", "is_broadcast")
          .Field(VELMORA_MEMBER(N, IsGroupBoss),
                 "type:int;default:0;comment:'是否为组队Boss(0否1是)'", "is_group_boss",
                 "是否为组队Boss")
          .OneOf({0, 1})
          .Field(VELMORA_MEMBER(N, TriggerPlotID), "default:0;comment:'触发剧情ID（0表示无剧情）'",
                 "trigger_plot_id", "触发剧情ID")
          .Field(VELMORA_MEMBER(N, BossIds), "type:jsonb;comment:'塔层BOSS ID列表'", "boss_ids")
          .References("config_boss", "id", schema::kWarning)
          .Build();
  return r;
}

}  // namespace velmora::model
