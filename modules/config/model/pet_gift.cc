/*
 * Declares how a PetReward maps to its table: the embedded base record first, then each own field
 * with its column definition and JSON key. TableName() in the struct supplies the table's name, so
 * the declaration can be used without repeating it.
 */
#include "modules/config/model/pet_gift.h"

namespace velmora::model {

const schema::Record& PetReward::Declaration() {
  using P = PetReward;
  // Built on the first call and never rebuilt, so the returned reference stays valid.
  static const schema::Record r =
      schema::Declare<P>("PetReward")
          .Embed(VELMORA_MEMBER(P, Model))
          .Field(VELMORA_MEMBER(P, MonID), "type:int;not null;comment:'BOSS对应的精灵ID'", "mon_id")
          .Field(VELMORA_MEMBER(P, DV), "type:int;not null;default:0;comment:'成长值'", "dv")
          .Field(VELMORA_MEMBER(P, Nature), "type:int;not null;default:0;comment:'BOSS属性-性格'",
                 "nature")
          .Field(VELMORA_MEMBER(P, Effect), "type:int;not null;comment:'BOSS特性'", "effect")
          .Field(VELMORA_MEMBER(P, Lv),
                 "type:int;not null;comment:'BOSS等级（LvHpMatchUser非0时此配置无效）'", "lv")
          .Field(VELMORA_MEMBER(P, IsEgg), "not null;default:0;comment:'是否蛋'", "is_egg")
          .Field(VELMORA_MEMBER(P, Remark),
                 "type:varchar(255);default:'';comment:'性别配置备注（如：默认性别规则）'",
                 "remark")
          .Build();
  return r;
}

}  // namespace velmora::model
