/*
 * Declares the fusion recipe table as a schema record, created on the first call and reused
 * afterwards.
 */
#include "modules/config/model/fusion_pet.h"

namespace velmora::model {

const schema::Record& PetFusion::Declaration() {
  using F = PetFusion;
  // Range bounds Probability, the field just before it: 80 means 80% and 101 is out of range. Of
  // the fields declared here only SubPetIDs lacks not null, which matches its optional member.
  static const schema::Record r =
      schema::Declare<F>("PetFusion")
          .Embed(VELMORA_MEMBER(F, BaseConfig))
          .Field(VELMORA_MEMBER(F, MainPetID), "type:int;not null;comment:'主宠物ID（如：墨奇）'",
                 "main_pet_id")
          .Field(VELMORA_MEMBER(F, SubPetIDs), "type:int[];comment:'副宠物IDs（如：1,2,3）'",
                 "sub_pet_ids")
          .Field(VELMORA_MEMBER(F, Probability),
                 "type:int;not null;comment:'融合成功率（百分比，如80代表80%）'", "probability")
          .Range(0, 100)
          .Field(VELMORA_MEMBER(F, ResultPetID),
                 "type:int;not null;comment:'融合结果宠物ID（如：岚果、朔涅）'", "result_pet_id")
          .Field(VELMORA_MEMBER(F, IsDefault),
                 "type:int;not null;default:0;"
                 "comment:'是否默认配方（1:默认配方，0:非默认；所有配方不匹配时随机选默认配方）'",
                 "is_default")
          .Build();
  return r;
}

}  // namespace velmora::model
