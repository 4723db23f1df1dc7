/*
 * Describes the shared base columns to the schema layer once, on first use: those of the embedded
 * base record, an enable flag limited to 0 or 1, and a remark of up to 255 characters.
 */
#include "modules/config/model/base_config.h"

namespace velmora::model {

const schema::Record& BaseConfig::Declaration() {
  static const schema::Record r =
      schema::Declare<BaseConfig>("BaseConfig")
          .Embed(VELMORA_MEMBER(BaseConfig, Model))
          .Field(VELMORA_MEMBER(BaseConfig, IsEnable),
                 "type:int;not null;default:0;comment:'是否启用（1:启用，0:禁用）'", "is_enable")
          .OneOf({0, 1})
          .Field(VELMORA_MEMBER(BaseConfig, Remark),
                 "type:varchar(255);default:'';comment:'性别配置备注（如：默认性别规则）'",
                 "remark")
          .Build();
  return r;
}

}  // namespace velmora::model
