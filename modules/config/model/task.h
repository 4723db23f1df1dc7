// Tasks with their branch, parent, kind, whether they can be accepted, and
// their rewards.  TaskId is not enforced unique.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "modules/config/model/base_config.h"

namespace velmora::model {

struct TaskConfig : zovi::IModel {
  model::BaseConfig BaseConfig;
  uint32_t TaskId = 0;
  int64_t OutState = 0;  // branch
  uint32_t ParentTaskId = 0;
  uint32_t TaskType = 0;
  uint32_t IsAcceptable = 0;
  std::optional<std::vector<uint32_t>> ItemRewardIds;  // ids of config_gift_item rows
  uint32_t ElfRewardIds = 0;                           // one pet, despite the name
  uint32_t RewardPetID = 0;                            // pet that pet rewards apply to; 0: none
  std::optional<std::vector<uint32_t>> TrainSkillIDs;
  std::optional<std::vector<uint32_t>> SkinIDs;
  uint32_t TitleRewardIds = 0;  // one title

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_task"; }
};

}  // namespace velmora::model
