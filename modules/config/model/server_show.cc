/*
 * Builds the schema record of server_show, which binds each member to its column options, JSON key
 * and checks.
 */
#include "modules/config/model/server_show.h"

namespace velmora::model {

// kZeroIsNone stands on both the reference and the uniqueness rule, so both treat a ServerID of 0
// as not set.
const schema::Record& ServerShow::Declaration() {
  using S = ServerShow;
  // The default "0" of ExpireTime is midnight of the day of migration.
  static const schema::Record r =
      schema::Declare<S>("ServerShow")
          .Embed(VELMORA_MEMBER(S, Model))
          .Field(VELMORA_MEMBER(S, ServerID), "uniqueIndex;comment:'服务器ID'", "server_id")
          .References("server_list", "online_id", schema::kZeroIsNone)
          .Unique(schema::kZeroIsNone)
          .Field(VELMORA_MEMBER(S, Name), "comment:'服务器展示名'", "name")
          .Field(VELMORA_MEMBER(S, Owner), "comment:'服务器属主'", "owner")
          .Field(VELMORA_MEMBER(S, ExpireTime), "default:0;comment:'展示到期时间'", "expire_time")
          .Build();
  return r;
}

}  // namespace velmora::model
