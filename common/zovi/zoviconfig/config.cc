/*
 * Builds the framework's configuration record from a table of keys and writes it as JSON. Each
 * table entry joins a key's declaration and default to a function that stores the value in the
 * record. newConfig() walks the table, looks each key up through GetCfgWithDefault() and applies
 * the result; Init() keeps one such record in `Config`. RecordKeys() and KeyDefaults() expose the
 * same table, so a key added there shows up in both. ToJson() and ToDisplayJson() share one writer
 * and differ only in whether secrets are masked.
 */
#include "common/zovi/zoviconfig/config.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/config/known_keys.h"

namespace velmora::zoviconfig {

using config::Value;

namespace {

using config::KeyType;

constexpr std::string_view kRecordReader = "start-up (the framework record Config)";

// One framework key: its declaration and where its value goes.  The
// table's order is the order in which the keys are read.
struct KeySpec {
  config::KnownKey key;
  // A plain function pointer, so the lambdas in the table cannot capture anything and must work
  // from their two arguments alone.
  void (*apply)(sConfig& c, const Value& v);
};

// The type comes from the default: a boolean default declares a boolean key and anything else a
// text key. It is worked out first because the default is moved into the result.
config::KnownKey Declared(std::string_view key, Value default_value, std::string_view doc) {
  KeyType type = default_value.is_bool() ? KeyType::kBoolean : KeyType::kText;
  return {.key = key,
          .type = type,
          .default_value = std::move(default_value),
          .reader = kRecordReader,
          .doc = doc};
}

// The table is built on first use and deliberately not freed, so the pointers handed out by
// RecordKeys() stay valid until the process ends. The functions for the velmora.file keys
// dereference File and Oss, so both must exist before they are applied.
const std::vector<KeySpec>& Keys() {
  static const auto* keys = new std::vector<KeySpec>{
      {Declared("velmora.autoMigrate", Value::Bool(false),
                "create and migrate each table when it is registered"),
       [](sConfig& c, const Value& v) { c.AutoMigrate = v.ToBool(); }},
      {Declared("server.name", Value::Text(""), "the server's name"),
       [](sConfig& c, const Value& v) { c.Name = v.ToText(); }},
      {Declared("velmora.eps", Value::Bool(false), "a framework switch, stored only"),
       [](sConfig& c, const Value& v) { c.Eps = v.ToBool(); }},
      {Declared("server.address", Value::Text("8080"), "the server's address"),
       [](sConfig& c, const Value& v) { c.Address = v.ToText(); }},
      {Declared("velmora.file.mode", Value::Text("none"), "file-storage mode"),
       [](sConfig& c, const Value& v) { c.File->Mode = v.ToText(); }},
      {Declared("velmora.file.domain", Value::Text("http://127.0.0.1:8300"),
                "base address of stored files"),
       [](sConfig& c, const Value& v) { c.File->Domain = v.ToText(); }},
      {Declared("velmora.file.oss.endpoint", Value::Text("127.0.0.1:9000"),
                "object-storage endpoint, host:port"),
       [](sConfig& c, const Value& v) { c.File->Oss->Endpoint = v.ToText(); }},
      {Declared("velmora.file.oss.accessKeyID", Value::Text(""), "object-storage access key"),
       [](sConfig& c, const Value& v) { c.File->Oss->AccessKeyID = v.ToText(); }},
      {Declared("velmora.file.oss.secretAccessKey", Value::Text(""),
                "object-storage secret (shown masked)"),
       [](sConfig& c, const Value& v) { c.File->Oss->SecretAccessKey = v.ToText(); }},
      {Declared("velmora.file.oss.useSSL", Value::Bool(false), "object storage over TLS"),
       [](sConfig& c, const Value& v) { c.File->Oss->UseSSL = v.ToBool(); }},
      {Declared("velmora.file.oss.bucketName", Value::Text("velmora"), "object-storage bucket"),
       [](sConfig& c, const Value& v) { c.File->Oss->BucketName = v.ToText(); }},
      {Declared("velmora.file.oss.location", Value::Text("us-east-1"), "object-storage region"),
       [](sConfig& c, const Value& v) { c.File->Oss->Location = v.ToText(); }},
  };
  return *keys;
}

// Masking replaces the value under "password" after the conversion, and an ordered object keeps an
// existing key in its place. The key must match the name declared for Password in
// External<ServerList>::Get(), or the real entry would stay unmasked.
nlohmann::ordered_json ServerListJson(const ServerList& s, bool mask) {
  nlohmann::ordered_json out = schema::ToJson(s);
  if (mask) out["password"] = MaskSecret(s.Password);
  return out;
}

// Only secretAccessKey is masked; accessKeyID is written as it is in both forms.
nlohmann::ordered_json OssJson(const oss& o, bool mask) {
  return nlohmann::ordered_json{
      {"endpoint", o.Endpoint},
      {"accessKeyID", o.AccessKeyID},
      {"secretAccessKey", mask ? MaskSecret(o.SecretAccessKey) : o.SecretAccessKey},
      {"useSSL", o.UseSSL},
      {"bucketName", o.BucketName},
      {"location", o.Location},
  };
}

// Keys come out in the order they are inserted here, and the tests compare the resulting text, so
// moving a line changes the output.
std::string ConfigJson(const sConfig& c, bool mask) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (c.AutoMigrate) out["auto_migrate"] = true;
  if (c.Eps) out["eps"] = true;
  // A record that did not come from newConfig() may have no File, or a File without Oss. Both
  // pointers are tested, and the absent part is left out of the document.
  if (c.File) {
    nlohmann::ordered_json f{{"mode", c.File->Mode}, {"domain", c.File->Domain}};
    if (c.File->Oss) f["oss"] = OssJson(*c.File->Oss, mask);
    out["file"] = std::move(f);
  }
  out["name"] = c.Name;
  out["game_online_id"] = c.GameOnlineID;
  out["ServerInfo"] = ServerListJson(c.ServerInfo, mask);
  out["Address"] = c.Address;
  // Text that is not UTF-8 (an environment variable can hold any bytes) is
  // written with replacement characters rather than failing the whole
  // document.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

}  // namespace velmora::zoviconfig

namespace velmora::schema {

using zoviconfig::ServerList;

const Record& External<ServerList>::Get() {
  // IP, LoginAddr, Account and Password name the generic type string and
  // so become text.  The default "0" of ExpireTime is midnight of the day
  // of migration.
  static const Record r =
      Declare<ServerList>("ServerList")
          .Field(VELMORA_MEMBER(ServerList, OnlineID), "uniqueIndex;comment:'在线ID'", "online_id")
          .Field(VELMORA_MEMBER(ServerList, Name), "comment:'服务器名称'", "name")
          .Field(VELMORA_MEMBER(ServerList, IP), "type:string;comment:'服务器IP'", "ip")
          .Field(VELMORA_MEMBER(ServerList, Port), "comment:'端口号，通常是小整数'", "port")
          .Field(VELMORA_MEMBER(ServerList, IsOpen), "not null;default:0;comment:'是否开启'",
                 "is_open")
          .Field(VELMORA_MEMBER(ServerList, LoginAddr), "type:string;comment:'登录地址'",
                 "login_addr")
          .Field(VELMORA_MEMBER(ServerList, Account), "type:string;comment:'账号'", "account")
          .Field(VELMORA_MEMBER(ServerList, Password), "type:string;comment:'密码'", "password")
          .Field(VELMORA_MEMBER(ServerList, CanPort), "type:jsonb;comment:'可连接端口'", "can_port")
          .Field(VELMORA_MEMBER(ServerList, IsVip), "not null;default:0;comment:'是否为VIP服务器'",
                 "is_vip")
          .Field(VELMORA_MEMBER(ServerList, IsDebug), "default:0;comment:'是否为调试模式'",
                 "is_debug")
          .Field(VELMORA_MEMBER(ServerList, Owner), "comment:'服务器属主'", "owner")
          .Field(VELMORA_MEMBER(ServerList, Desc), "comment:'服务器描述'", "desc")
          .Field(VELMORA_MEMBER(ServerList, OldScreen), "comment:'服务器screen参数'", "old_screen")
          .Field(VELMORA_MEMBER(ServerList, ExpireTime), "default:0;comment:'到期时间'",
                 "expire_time")
          .Build();
  return r;
}

}  // namespace velmora::schema

namespace velmora::zoviconfig {

// Different servers can share an ID. OnlineID 42950 with port 0 gives 4295000000, which wraps to
// 32704, the same as OnlineID 0 with port 32704.
std::string ServerList::GetID() const {
  uint32_t id = OnlineID * 100000u + Port;  // wraps modulo 2^32 by design
  return std::to_string(id);
}

// A lookup error and an empty value both end in the default, and the error is not passed on. A
// configured false or 0 counts as empty, so server.address = 0 gives "8080". For the same reason,
// a boolean key whose default was true could not be switched off by configuring false.
Value GetCfgWithDefault(config::Facility& facility, std::string_view key,
                        const Value& defaultValue) {
  Result<Value> found = facility.GetWithEnv(key);
  if (found.err || found.value.IsEmpty()) return defaultValue;
  return found.value;
}

// The context is accepted but not used; the lookup goes to the process-wide facility.
Value GetCfgWithDefault(const Context* /*ctx*/, std::string_view key, const Value& defaultValue) {
  return GetCfgWithDefault(config::Facility::Instance(), key, defaultValue);
}

// File and Oss are created before the loop because the table's functions write through them
// without a null check.
sConfig newConfig(config::Facility& facility) {
  sConfig c;
  c.File = std::make_shared<file>();
  c.File->Oss = std::make_shared<oss>();
  for (const KeySpec& entry : Keys())
    entry.apply(c, GetCfgWithDefault(facility, entry.key.key, entry.key.default_value));
  return c;
}

// The pointers refer to the table itself and must not be deleted by the caller.
std::vector<const config::KnownKey*> RecordKeys() {
  std::vector<const config::KnownKey*> out;
  for (const KeySpec& entry : Keys()) out.push_back(&entry.key);
  return out;
}

std::vector<KeyDefault> KeyDefaults() {
  std::vector<KeyDefault> out;
  for (const KeySpec& entry : Keys()) out.push_back({entry.key.key, entry.key.default_value});
  return out;
}

sConfig newConfig() { return newConfig(config::Facility::Instance()); }

// The null check takes no lock, so the first call must finish before other threads start using
// `Config`. The record is not freed, and pointers to it stay valid.
void Init() {
  if (Config == nullptr) Config = new sConfig(newConfig());
}

// Secrets appear here in clear text; output meant for people goes through ToDisplayJson().
std::string ToJson(const sConfig& config) { return ConfigJson(config, false); }

std::string ToDisplayJson(const sConfig& config) { return ConfigJson(config, true); }

// The mask has a fixed length, so it does not give away how long the secret is.
std::string MaskSecret(std::string_view secret) { return secret.empty() ? std::string() : "***"; }

}  // namespace velmora::zoviconfig
