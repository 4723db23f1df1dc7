/*
 * Maps a redeemable code record, with its rewards, remaining uses and end time, to database
 * columns, JSON keys and labels through one builder chain.
 */
#include "modules/config/model/cdk.h"

namespace velmora::model {

// Order in the chain matters: NotEmpty, OneOf and References name no field and belong to the Field
// call just before them. OneOf({0, 1}), for example, restricts CDKType, so a field inserted
// between the two would take over the rule.
const schema::Record& CDKConfig::Declaration() {
  using C = CDKConfig;
  // Initialised on the first call only, with concurrent first callers waiting for it, so the
  // returned reference stays valid afterwards.
  static const schema::Record r =
      schema::Declare<C>("CDKConfig")
          .Embed(VELMORA_MEMBER(C, Model))
          .Field(
              "CDKCode", &C::CDKCode,
              "type:varchar(16);not null;uniqueIndex;comment:'CDK编号（唯一标识，用于玩家兑换）'",
              "cdk_code", "CDK编号")
          .NotEmpty()
          .Field(VELMORA_MEMBER(C, CDKType),
                 "column:type;not null;default:0;comment:'CDK类型:0普通奖励,1服务器冠名'", "type",
                 "CDK类型")
          .OneOf({0, 1})
          .Field(VELMORA_MEMBER(C, ExchangeRemainCount),
                 "not null;default:1;comment:'CDK剩余可兑换次数（不能为0才允许兑换，支持查询where "
                 "!=0）'",
                 "exchange_remain_count", "剩余可兑换次数")
          .Field(
              "ItemRewardIds", &C::ItemRewardIds,
              "type:jsonb;not null;default:'[]';comment:'绑定奖励物品ID数组，关联item_gift表主键'",
              "item_reward_ids", "奖励物品数组")
          .References("config_gift_item")
          .Field(VELMORA_MEMBER(C, ElfRewardIds),
                 "type:jsonb;not "
                 "null;default:'[]';comment:'绑定奖励精灵ID数组，关联config_pet_boss表主键'",
                 "elf_reward_ids", "奖励精灵数组")
          .Field(VELMORA_MEMBER(C, TitleRewardIds), "not null;default:0;comment:'绑定奖励称号'",
                 "title_reward_ids", "绑定奖励称号")
          .Field(VELMORA_MEMBER(C, BindUserId), "not null;default:0;comment:'绑定用户ID'",
                 "bind_user_id", "绑定用户ID")
          .Field(VELMORA_MEMBER(C, ValidEndTime), "not null;comment:'CDK有效结束时间'",
                 "valid_end_time", "有效结束时间")
          .Field(VELMORA_MEMBER(C, Remark), "type:varchar(512);default:'';comment:'CDK备注'",
                 "remark", "备注信息")
          .Build();
  return r;
}

}  // namespace velmora::model
