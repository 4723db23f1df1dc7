/*
 * Maps a boss's base attributes to table columns and JSON keys. The schema record is built on the
 * first call and the same object is returned afterwards, with the embedded base record's fields
 * ahead of the boss's own.
 */
#include "modules/config/model/base_pet.h"

namespace velmora::model {

const schema::Record& PetBaseConfig::Declaration() {
  using P = PetBaseConfig;
  // The three list columns are NOT NULL with default '[]', so a row inserted without them holds
  // empty JSON arrays, not NULL.
  static const schema::Record r =
      schema::Declare<P>("PetBaseConfig")
          .Embed(VELMORA_MEMBER(P, Model))
          .Field(VELMORA_MEMBER(P, MonID), "type:int;not null;comment:'BOSS对应的精灵ID'", "mon_id")
          .Field(VELMORA_MEMBER(P, Nature), "type:int;not null;default:0;comment:'BOSS属性-性格'",
                 "nature")
          .Field(VELMORA_MEMBER(P, Effect), "type:jsonb;not null;default:'[]';comment:'BOSS特性'",
                 "effect")
          .Field(VELMORA_MEMBER(P, Lv),
                 "type:int;not null;comment:'BOSS等级（LvHpMatchUser非0时此配置无效）'", "lv")
          .Field(VELMORA_MEMBER(P, Color), "comment:'BOSS颜色'", "color")
          .Field(VELMORA_MEMBER(P, Skin), "type:int;not null;default:0;comment:'BOSS皮肤ID'",
                 "skin")
          .Field(VELMORA_MEMBER(P, Hp),
                 "type:int;comment:'BOSS血量值（LvHpMatchUser非0时此配置无效）'", "hp")
          .Field(VELMORA_MEMBER(P, Prop), "type:jsonb;not null;default:'[]';comment:'BOSS属性'",
                 "prop")
          .Field(VELMORA_MEMBER(P, SKill), "type:jsonb;not null;default:'[]';comment:'BOSS技能'",
                 "skill")
          .Build();
  return r;
}

}  // namespace velmora::model
