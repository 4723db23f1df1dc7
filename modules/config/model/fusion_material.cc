/*
 * Describes the table of fusion materials and traits as one schema record, built by a single chain
 * of calls and then shared by later callers. Each Field call pairs a struct member with its SQL
 * tags and a snake_case name, so a member added to the struct needs its own call here.
 */
#include "modules/config/model/fusion_material.h"

namespace velmora::model {

const schema::Record& PetFusionMaterial::Declaration() {
  using M = PetFusionMaterial;
  // All eight value columns are not null and have no SQL default, so an insert must supply each
  // one. The struct's zero initialisers mean an unset member reaches the table as 0, not as null.
  static const schema::Record r = schema::Declare<M>("PetFusionMaterial")
                                      .Embed(VELMORA_MEMBER(M, BaseConfig))
                                      .Field(VELMORA_MEMBER(M, Material1),
                                             "not null;comment:'材料1ID（如400030）'", "material1")
                                      .Field(VELMORA_MEMBER(M, Material2),
                                             "not null;comment:'材料2ID（如400030）'", "material2")
                                      .Field(VELMORA_MEMBER(M, Material3),
                                             "not null;comment:'材料3ID（如400028）'", "material3")
                                      .Field(VELMORA_MEMBER(M, Material4),
                                             "not null;comment:'材料4ID（如400030）'", "material4")
                                      .Field(VELMORA_MEMBER(M, Trait1Idx),
                                             "not null;comment:'特性1索引（如1008）'", "trait1_idx")
                                      .Field(VELMORA_MEMBER(M, Trait2Idx),
                                             "not null;comment:'特性2索引（如1018）'", "trait2_idx")
                                      .Field(VELMORA_MEMBER(M, Trait3Idx),
                                             "not null;comment:'特性3索引（如1023）'", "trait3_idx")
                                      .Field(VELMORA_MEMBER(M, Trait4Idx),
                                             "not null;comment:'特性4索引（如1031）'", "trait4_idx")
                                      .Build();
  return r;
}

}  // namespace velmora::model
