/*
 * Declares the columns the tower tables share; each TowerConfig embeds this record, so a change
 * here reaches them all.
 */
#include "modules/config/model/tower_110.h"

namespace velmora::model {

const schema::Record& BaseTowerConfig::Declaration() {
  using T = BaseTowerConfig;
  // BossIds has neither "not null" nor a default, so its column can be NULL, which the optional
  // member can express.
  static const schema::Record r =
      schema::Declare<T>("BaseTowerConfig")
          .Embed(VELMORA_MEMBER(T, BaseConfig))
          .Field(VELMORA_MEMBER(T, Name), "type:varchar(100);default:'';comment:'name'", "name",
                 "name")
          .Field(VELMORA_MEMBER(T, TowerLevel),
                 "not null;default:0;uniqueIndex;comment:'tower level'", "tower_level")
          .Field(VELMORA_MEMBER(T, BossIds), "type:jsonb;comment:'boss ids'", "boss_ids")
          .References("config_boss", "id", schema::kWarning)
          .Build();
  return r;
}

}  // namespace velmora::model
