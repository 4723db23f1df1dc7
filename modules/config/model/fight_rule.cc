/*
 * Builds the schema record that ties a battle rule's members to table columns; the first call
 * builds it and later calls return the same object.
 */
#include "modules/config/model/fight_rule.h"

namespace velmora::model {

const schema::Record& FightRule::Declaration() {
  // Range applies to RuleIdx, the field just before it, and not to Args.
  static const schema::Record r =
      schema::Declare<FightRule>("FightRule")
          .Embed(VELMORA_MEMBER(FightRule, Model))
          .Field(VELMORA_MEMBER(FightRule, RuleIdx),
                 "not null;uniqueIndex:idx_rule_idx;comment:'规则索引（300-316）'", "rule_idx")
          .Range(300, 316)
          .Field(VELMORA_MEMBER(FightRule, Args),
                 "type:jsonb;comment:'规则参数（JSON数组，对应RuleBase.args）'", "args")
          .Field(VELMORA_MEMBER(FightRule, Desc), "type:varchar(255);default:'';comment:'规则描述'",
                 "desc")
          .Build();
  return r;
}

}  // namespace velmora::model
