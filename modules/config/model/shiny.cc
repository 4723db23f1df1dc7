/*
 * Describes the coloured-skin table to the schema layer in one record that ties each member to its
 * column options, JSON key and label.
 */
#include "modules/config/model/shiny.h"

namespace velmora::model {

const schema::Record& ColorfulSkin::Declaration() {
  using S = ColorfulSkin;
  // Range qualifies the Field just before it, so the 0 to 10000 limit belongs to ElfProbability,
  // and a field inserted between the two would take the limit over. BindElfIds is optional in
  // memory while its column is not null with default '[]', so code reading the member must handle
  // an absent list as well as an empty one.
  static const schema::Record r =
      schema::Declare<S>("ColorfulSkin")
          .Embed(VELMORA_MEMBER(S, BaseConfig))
          .Field(VELMORA_MEMBER(S, Color),
                 "type:jsonb;not null;comment:'炫彩皮肤颜色（唯一标识每条配置）'", "color",
                 "炫彩皮肤颜色")
          .Field(VELMORA_MEMBER(S, Author),
                 "type:varchar(64);not "
                 "null;default:'';comment:'炫彩皮肤配置作者（创建人/配置者名称）'",
                 "author", "作者")
          .Field(VELMORA_MEMBER(S, RefreshCount),
                 "not null;default:0;comment:'累计刷新次数（炫彩皮肤外观刷新次数统计）'",
                 "refresh_count", "刷新次数")
          .Field(VELMORA_MEMBER(S, UsageCount),
                 "not null;default:0;comment:'累计使用次数（炫彩皮肤使用次数统计）'", "usage_count",
                 "使用次数")
          .Field(VELMORA_MEMBER(S, BindElfIds),
                 "type:jsonb;not null;default:'[]';"
                 "comment:'绑定精灵ID数组，关联config_pet_boss表主键，空数组表示未绑定具体精灵'",
                 "bind_elf_ids", "绑定精灵数组")
          .Field(VELMORA_MEMBER(S, ElfProbability),
                 "not null;default:0;comment:'野生精灵概率（0-10000）'", "elf_probability",
                 "野生精灵概率")
          .Range(0, 10000)
          .Field(VELMORA_MEMBER(S, VoteCount), "not null;default:0;comment:'投票次数'",
                 "vote_count", "投票次数")
          .Build();
  return r;
}

}  // namespace velmora::model
