#include "modules/config/model/base_pet.h"

namespace velmora::model {

const schema::Record& PetBaseConfig::Declaration() {
  using P = PetBaseConfig;
  static const schema::Record r =
      schema::Declare<P>("PetBaseConfig")
          .Embed("Model", &P::Model)
          .Field("MonID", &P::MonID, "type:int;not null;comment:'BOSS对应的精灵ID'", "mon_id")
          .Field("Nature", &P::Nature, "type:int;not null;default:0;comment:'BOSS属性-性格'",
                 "nature")
          .Field("Effect", &P::Effect, "type:jsonb;not null;default:'[]';comment:'BOSS特性'",
                 "effect")
          .Field("Lv", &P::Lv,
                 "type:int;not null;comment:'BOSS等级（LvHpMatchUser非0时此配置无效）'", "lv")
          .Field("Color", &P::Color, "comment:'BOSS颜色'", "color")
          .Field("Skin", &P::Skin, "type:int;not null;default:0;comment:'BOSS皮肤ID'", "skin")
          .Field("Hp", &P::Hp, "type:int;comment:'BOSS血量值（LvHpMatchUser非0时此配置无效）'",
                 "hp")
          .Field("Prop", &P::Prop, "type:jsonb;not null;default:'[]';comment:'BOSS属性'", "prop")
          .Field("SKill", &P::SKill, "type:jsonb;not null;default:'[]';comment:'BOSS技能'", "skill")
          .Build();
  return r;
}

}  // namespace velmora::model
