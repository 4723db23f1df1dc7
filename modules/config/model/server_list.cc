#include "modules/config/model/server_list.h"

namespace velmora::model {

const schema::Record& ServerList::Declaration() {
  using S = ServerList;
  static const schema::Record r =
      schema::Declare<S>("ServerList")
          .Embed(VELMORA_MEMBER(S, Model))
          .Embed("ServerList", &S::Server)
          // The display entry is a relation (server_show.server_id =
          // online_id), not a column.
          .Field(VELMORA_MEMBER(S, ServerShow), "-", "server_show,omitempty")
          .Field(VELMORA_MEMBER(S, IsOnline), "column:isonline;default:0;comment:'是否在线'",
                 "isonline")
          .Build();
  return r;
}

}  // namespace velmora::model
