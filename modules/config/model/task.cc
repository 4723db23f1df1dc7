/*
 * Declares the task table in one schema record: the task's place among other tasks, then its
 * rewards, with reference checks on the item and pet rewards.
 */
#include "modules/config/model/task.h"

namespace velmora::model {

const schema::Record& TaskConfig::Declaration() {
  using T = TaskConfig;
  // References qualifies the Field just before it, so the two must stay together. ItemRewardIds is
  // bound by a written name and member pointer, and renaming the member means changing both.
  // ElfRewardIds holds a single id whose default 0 means no pet reward, hence kWarningZeroIsNone.
  // RewardPetID, the skill and skin lists and the title declare no reference, so this record does
  // not tie their ids to a table. TaskId has no unique index, so look-ups by it must expect
  // several rows.
  static const schema::Record r =
      schema::Declare<T>("TaskConfig")
          .Embed(VELMORA_MEMBER(T, BaseConfig))
          .Field(VELMORA_MEMBER(T, TaskId), "not null;comment:'任务唯一ID'", "task_id",
                 "任务唯一ID")
          .Field(VELMORA_MEMBER(T, OutState), "not null;default:0;comment:'任务分支'", "out_state",
                 "任务分支")
          .Field(VELMORA_MEMBER(T, ParentTaskId), "not null;default:0;comment:'父级任务ID'",
                 "parent_task_id", "父级任务ID")
          .Field(VELMORA_MEMBER(T, TaskType), "not null;default:0;comment:'任务类型'", "task_type",
                 "任务类型")
          .Field(VELMORA_MEMBER(T, IsAcceptable), "not null;default:1;comment:'是否可以被接受'",
                 "is_acceptable", "是否可以被接受")
          .Field(
              "ItemRewardIds", &T::ItemRewardIds,
              "type:jsonb;not null;default:'[]';comment:'绑定奖励物品ID数组，关联item_gift表主键'",
              "item_reward_ids", "奖励物品数组")
          .References("config_gift_item")
          .Field(VELMORA_MEMBER(T, ElfRewardIds),
                 "not null;default:0;comment:'绑定奖励精灵ID，关联elf_gift表主键'",
                 "elf_reward_ids", "绑定奖励精灵ID")
          .References("config_gift_pet", "id", schema::kWarningZeroIsNone)
          .Field(VELMORA_MEMBER(T, RewardPetID),
                 "not null;default:0;comment:'宠物相关奖励生效的目标精灵ID，0表示不对已有精灵发放'",
                 "reward_pet_id", "目标精灵ID")
          .Field(VELMORA_MEMBER(T, TrainSkillIDs),
                 "type:jsonb;not null;default:'[]';comment:'任务奖励的特训技能ID数组'",
                 "train_skill_ids", "特训技能奖励数组")
          .Field(VELMORA_MEMBER(T, SkinIDs),
                 "type:jsonb;not null;default:'[]';comment:'任务奖励的皮肤ID数组'", "skin_ids",
                 "皮肤奖励数组")
          .Field(VELMORA_MEMBER(T, TitleRewardIds), "not null;default:0;comment:'绑定奖励称号'",
                 "title_reward_ids", "绑定奖励称号")
          .Build();
  return r;
}

}  // namespace velmora::model
