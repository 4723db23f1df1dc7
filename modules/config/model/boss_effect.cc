/*
 * Maps one effect row to its columns and JSON keys. Eid is required and has an index that is not
 * unique, so identifiers may repeat; Args carries no NOT NULL, so its column may be NULL.
 */
#include "modules/config/model/boss_effect.h"

namespace velmora::model {

const schema::Record& PlayerPetSpecialEffect::Declaration() {
  using E = PlayerPetSpecialEffect;
  static const schema::Record r =
      schema::Declare<E>("PlayerPetSpecialEffect")
          .Embed(VELMORA_MEMBER(E, Model))
          .Field(VELMORA_MEMBER(E, Eid),
                 "not null;index:idx_eid;comment:'精灵特效Eid（XML中的Eid）'", "eid")
          .Field(VELMORA_MEMBER(E, Args), "type:jsonb;comment:'精灵特效参数（XML中的Args）'",
                 "args")
          .Field(VELMORA_MEMBER(E, Desc),
                 "type:varchar(255);default:'';comment:'精灵特效描述（XML中的Desc）'", "desc")
          .Build();
  return r;
}

}  // namespace velmora::model
