#include "modules/config/model/server_list.h"

namespace velmora::schema {

using zoviconfig::ServerList;

const Record& External<ServerList>::Get() {
  // IP, LoginAddr, Account and Password name the generic type string and
  // so become text.  The default "0" of ExpireTime is midnight of the day
  // of migration.
  static const Record r =
      Declare<ServerList>("ServerList")
          .Field("OnlineID", &ServerList::OnlineID, "uniqueIndex;comment:'在线ID'", "online_id")
          .Field("Name", &ServerList::Name, "comment:'服务器名称'", "name")
          .Field("IP", &ServerList::IP, "type:string;comment:'服务器IP'", "ip")
          .Field("Port", &ServerList::Port, "comment:'端口号，通常是小整数'", "port")
          .Field("IsOpen", &ServerList::IsOpen, "not null;default:0;comment:'是否开启'", "is_open")
          .Field("LoginAddr", &ServerList::LoginAddr, "type:string;comment:'登录地址'",
                 "login_addr")
          .Field("Account", &ServerList::Account, "type:string;comment:'账号'", "account")
          .Field("Password", &ServerList::Password, "type:string;comment:'密码'", "password")
          .Field("CanPort", &ServerList::CanPort, "type:jsonb;comment:'可连接端口'", "can_port")
          .Field("IsVip", &ServerList::IsVip, "not null;default:0;comment:'是否为VIP服务器'",
                 "is_vip")
          .Field("IsDebug", &ServerList::IsDebug, "default:0;comment:'是否为调试模式'", "is_debug")
          .Field("Owner", &ServerList::Owner, "comment:'服务器属主'", "owner")
          .Field("Desc", &ServerList::Desc, "comment:'服务器描述'", "desc")
          .Field("OldScreen", &ServerList::OldScreen, "comment:'服务器screen参数'", "old_screen")
          .Field("ExpireTime", &ServerList::ExpireTime, "default:0;comment:'到期时间'",
                 "expire_time")
          .Build();
  return r;
}

}  // namespace velmora::schema

namespace velmora::model {

const schema::Record& ServerList::Declaration() {
  using S = ServerList;
  static const schema::Record r =
      schema::Declare<S>("ServerList")
          .Embed("Model", &S::Model)
          .Embed("ServerList", &S::Server)
          // The display entry is a relation (server_show.server_id =
          // online_id), not a column.
          .Field("ServerShow", &S::ServerShow, "-", "server_show,omitempty")
          .Field("IsOnline", &S::IsOnline, "column:isonline;default:0;comment:'是否在线'",
                 "isonline")
          .Build();
  return r;
}

}  // namespace velmora::model
