/*
 * Maps shop products to their columns, JSON keys and labels through one schema record, built on
 * the first call.
 */
#include "modules/config/model/shop.h"

namespace velmora::model {

const schema::Record& ShopConfig::Declaration() {
  using S = ShopConfig;
  // ProductID has a unique index and no exemption for zero, so two rows that both hold 0 collide.
  // The prices are signed and no Range limits them here.
  static const schema::Record r =
      schema::Declare<S>("ShopConfig")
          .Embed(VELMORA_MEMBER(S, BaseConfig))
          .Field(VELMORA_MEMBER(S, ProductType), "not null;default:0;comment:'商品类型'",
                 "product_type", "商品类型")
          .Field(VELMORA_MEMBER(S, ProductID), "not null;uniqueIndex;comment:'商品ID'",
                 "product_id", "商品ID")
          .Field(VELMORA_MEMBER(S, TovidouPrice),
                 "type:int;not null;default:0;comment:'澄曜豆价格'", "tovidou_price", "澄曜豆价格")
          .Field(VELMORA_MEMBER(S, JindouPrice), "type:int;not null;default:0;comment:'金豆价格'",
                 "jindou_price", "金豆价格")
          .Build();
  return r;
}

}  // namespace velmora::model
