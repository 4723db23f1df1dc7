// The framework configuration record `Config` and the lookup that fills it.
//
// `Config` is built once, by Init() during process start-up before any
// other framework package starts, and only read afterwards.  Every key is
// read through GetCfgWithDefault(): the environment variable derived from
// the key first (set even to empty text, it wins), then the configuration
// file, then the default.  A value that is missing or empty (empty text,
// zero, false, an empty list or section) gives the default.
//
// Keys, in the order they are read, with their defaults:
//   velmora.autoMigrate              false
//   server.name                      ""
//   velmora.eps                      false
//   server.address                   "8080"
//   velmora.file.mode                "none"
//   velmora.file.domain              "http://127.0.0.1:8300"
//   velmora.file.oss.endpoint        "127.0.0.1:9000"
//   velmora.file.oss.accessKeyID     ""
//   velmora.file.oss.secretAccessKey ""
//   velmora.file.oss.useSSL          false
//   velmora.file.oss.bucketName      "velmora"
//   velmora.file.oss.location        "us-east-1"
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/facility.h"
#include "platform/config/known_keys.h"
#include "platform/config/value.h"
#include "platform/schema/record.h"

namespace velmora::zoviconfig {

// Object-storage settings.
struct oss {
  std::string Endpoint;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  bool UseSSL = false;
  std::string BucketName;
  std::string Location;
};

// File-storage settings.
struct file {
  std::string Mode;
  std::string Domain;
  std::shared_ptr<oss> Oss;
};

// One game server's description.  Its declaration (below) gives the JSON
// names and forms used everywhere it is written: the configuration's
// ServerInfo and the server_list table's rows.
struct ServerList {
  uint32_t OnlineID = 0;
  std::string Name;
  std::string IP;
  uint32_t Port = 0;
  uint8_t IsOpen = 0;
  std::string LoginAddr;
  std::string Account;
  std::string Password;
  std::vector<uint32_t> CanPort;
  uint32_t IsVip = 0;
  uint8_t IsDebug = 0;
  uint32_t Owner = 0;
  std::string Desc;
  std::string OldScreen;
  std::chrono::system_clock::time_point ExpireTime{};

  // OnlineID * 100000 + Port in unsigned 32-bit arithmetic (wrapping), as
  // decimal text.
  std::string GetID() const;
};

}  // namespace velmora::zoviconfig

namespace velmora::schema {

// Columns, settings and JSON keys of zoviconfig::ServerList.
template <>
struct External<zoviconfig::ServerList> {
  static const Record& Get();
};

}  // namespace velmora::schema

namespace velmora::zoviconfig {

// The framework configuration.
struct sConfig {
  bool AutoMigrate = false;
  bool Eps = false;
  std::shared_ptr<file> File;
  std::string Name;
  uint32_t GameOnlineID = 0;  // not read from the configuration
  ServerList ServerInfo;      // not read from the configuration
  std::string Address;
};

// The process-wide record; set once by Init() and never replaced.
inline sConfig* Config = nullptr;

// A request context; the loader passes none (nullptr).
struct Context;

// The value of `key`: the environment variable derived from it when set,
// else the configuration file's value; `defaultValue` when neither gives a
// non-empty value or the file cannot be found or read.
config::Value GetCfgWithDefault(const Context* ctx, std::string_view key,
                                const config::Value& defaultValue);
// The same through a given facility (tests, tools).
config::Value GetCfgWithDefault(config::Facility& facility, std::string_view key,
                                const config::Value& defaultValue);

// One key of the table above and its default, in reading order (for tools
// that show where each value came from).
struct KeyDefault {
  std::string_view key;
  config::Value default_value;
};
std::vector<KeyDefault> KeyDefaults();
// The declarations of the keys above, in reading order.
std::vector<const config::KnownKey*> RecordKeys();

// A new record built from the keys above, through the process facility or
// a given one.
sConfig newConfig();
sConfig newConfig(config::Facility& facility);

// Package initialisation: builds `Config` once; later calls do nothing.
void Init();

// The record as JSON under its serialised names: "auto_migrate" and "eps"
// left out when false, "file" and "oss" left out when absent,
// "game_online_id", "ServerInfo" and "Address" under those names.
// ServerInfo is written by its declaration (times in RFC 3339 with the
// local offset, as in every record's JSON).
std::string ToJson(const sConfig& config);
// The same for display: secrets (secretAccessKey, passwords) show as "***"
// when set.
std::string ToDisplayJson(const sConfig& config);

// "***" for a non-empty secret, empty text for an empty one: shows that a
// secret is set without showing it.
std::string MaskSecret(std::string_view secret);

}  // namespace velmora::zoviconfig
