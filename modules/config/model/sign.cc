/*
 * Declares the sign-in stages table: its columns, the values they accept and the gift code each
 * row refers to.
 */
#include "modules/config/model/sign.h"

namespace velmora::model {

const schema::Record& SignIn::Declaration() {
  using S = SignIn;
  // SignType and StageDays name the same index, so the pair is unique and not each column: (1, 7)
  // and (2, 7) can coexist, a second (1, 7) cannot.
  static const schema::Record r =
      schema::Declare<S>("SignIn")
          .Embed(VELMORA_MEMBER(S, BaseConfig))
          .Field(VELMORA_MEMBER(S, SignType),
                 "not null;default:1;uniqueIndex:idx_sign_type_stage;comment:'签到类别（1-累计 "
                 "2-连续）'",
                 "sign_type")
          .OneOf({1, 2})
          .Field(VELMORA_MEMBER(S, StageDays),
                 "not "
                 "null;default:1;uniqueIndex:idx_sign_type_stage;comment:'签到阶段天数（0/1/3/7/14/"
                 "30）'",
                 "stage_days")
          .OneOf({0, 1, 3, 7, 14, 30}, schema::kWarning)
          .Field(VELMORA_MEMBER(S, CdkID), "not null;uniqueIndex;comment:'绑定的CDK配置ID'",
                 "cdk_id")
          .References("config_gift_cdk")
          .Build();
  return r;
}

}  // namespace velmora::model
