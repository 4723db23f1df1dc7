/*
 * Maps the egg breeding struct to its table columns, with the parent lists nullable and the
 * offspring and weight lists not null.
 */
#include "modules/config/model/config_egg.h"

namespace velmora::model {

const schema::Record& Egg::Declaration() {
  // Built once, on the first call, even when threads race; later calls return the same object, so
  // references to it stay valid.
  static const schema::Record r =
      schema::Declare<Egg>("Egg")
          .Embed(VELMORA_MEMBER(Egg, BaseConfig))
          .Field(VELMORA_MEMBER(Egg, MalePetIDs),
                 "type:int[];comment:'雄性宠物ID列表（如：[1001,1002]）'", "male_pet_ids")
          .Field(VELMORA_MEMBER(Egg, FemalePetIDs),
                 "type:int[];comment:'雌性宠物ID列表（如：[1001,1002]）'", "female_pet_ids")
          .Field(VELMORA_MEMBER(Egg, OutputMons), "type:int[];not null;comment:'宠物类型ID'",
                 "pet_type_id")
          .NotEmpty()
          .Field(VELMORA_MEMBER(Egg, Probs),
                 "type:int[];not null;comment:'对应子代宠物类型的概率（如：[50,50]表示均等概率）'",
                 "probs")
          .Build();
  return r;
}

}  // namespace velmora::model
