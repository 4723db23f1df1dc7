/*
 * Declares the gift item table as a schema record that is built once and shared by later callers.
 */
#include "modules/config/model/item_gift.h"

namespace velmora::model {

const schema::Record& ItemGift::Declaration() {
  using I = ItemGift;
  // An insert that omits item_id or is_egg gets 0 for it, whereas the two counts are not null
  // without a default and so have to be supplied.
  static const schema::Record r =
      schema::Declare<I>("ItemGift")
          .Embed(VELMORA_MEMBER(I, Model))
          .Field(VELMORA_MEMBER(I, ItemID),
                 "not null;default:0;comment:'物品ID，关联物品配置表主键'", "item_id")
          .Field(VELMORA_MEMBER(I, IsEgg), "not null;default:0;comment:'是否蛋'", "is_egg")
          .Field(VELMORA_MEMBER(I, ItemMinCount), "not null;comment:单次采集最小产出数量",
                 "item_min_count")
          .Field(VELMORA_MEMBER(I, ItemMaxCount), "not null;comment:单次采集最大产出数量",
                 "item_max_count")
          .Field(VELMORA_MEMBER(I, Remark),
                 "type:varchar(255);default:'';comment:'性别配置备注（如：默认性别规则）'",
                 "remark")
          .Build();
  return r;
}

}  // namespace velmora::model
