// Helpers for tests that work on real configuration files: one sample
// configuration written in every supported format, and (from testing/) a
// temporary directory, scoped environment variables and working directory.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace velmora::config::testing {

// The general helpers live in testing/; these names stay for the tests
// that use them from here.
using ::velmora::testing::ScopedChdir;
using ::velmora::testing::ScopedEnv;
using ::velmora::testing::TempDir;

struct SampleFile {
  std::string extension;
  std::string content;
};

// One configuration in every format: server.name "velmora-test",
// server.address 9000 (a number), velmora.autoMigrate true,
// velmora.ratio 1.5, velmora.tags ["a", "b"], velmora.file.mode "oss",
// velmora.file.oss.useSSL true, velmora.file.oss.secretAccessKey "s3cr3t".
inline const std::vector<SampleFile>& SampleFiles() {
  static const std::string kYaml =
      "server:\n  name: velmora-test\n  address: 9000\n"
      "velmora:\n  autoMigrate: true\n  ratio: 1.5\n  tags: [a, b]\n"
      "  file:\n    mode: oss\n    oss:\n      useSSL: true\n      secretAccessKey: \"s3cr3t\"\n";
  static const auto* files = new std::vector<SampleFile>{
      {"toml",
       "[server]\nname = \"velmora-test\"\naddress = 9000\n\n"
       "[velmora]\nautoMigrate = true\nratio = 1.5\ntags = [\"a\", \"b\"]\n\n"
       "[velmora.file]\nmode = \"oss\"\n\n"
       "[velmora.file.oss]\nuseSSL = true\nsecretAccessKey = \"s3cr3t\"\n"},
      {"yaml", kYaml},
      {"yml", kYaml},
      {"json",
       R"({"server": {"name": "velmora-test", "address": 9000},
           "velmora": {"autoMigrate": true, "ratio": 1.5, "tags": ["a", "b"],
                       "file": {"mode": "oss", "oss": {"useSSL": true, "secretAccessKey": "s3cr3t"}}}})"},
      {"ini",
       "; sample\n[server]\nname = velmora-test\naddress = 9000\n\n"
       "[velmora]\nautoMigrate = true\nratio = 1.5\ntags.0 = a\ntags.1 = b\n\n"
       "[velmora.file]\nmode = oss\n\n"
       "[velmora.file.oss]\nuseSSL = true\nsecretAccessKey = \"s3cr3t\"\n"},
      {"xml",
       "<?xml version=\"1.0\"?>\n<config>\n"
       "  <server><name>velmora-test</name><address>9000</address></server>\n"
       "  <velmora>\n    <autoMigrate>true</autoMigrate>\n    <ratio>1.5</ratio>\n"
       "    <tags>a</tags>\n    <tags>b</tags>\n"
       "    "
       "<file><mode>oss</mode><oss><useSSL>true</useSSL><secretAccessKey>s3cr3t</secretAccessKey></"
       "oss></file>\n"
       "  </velmora>\n</config>\n"},
      {"properties",
       "# sample\nserver.name=velmora-test\nserver.address = 9000\n"
       "velmora.autoMigrate: true\nvelmora.ratio=1.5\nvelmora.tags.0=a\nvelmora.tags.1=b\n"
       "velmora.file.mode=oss\nvelmora.file.oss.useSSL=true\nvelmora.file.oss.secretAccessKey="
       "s3cr3t\n"},
  };
  return *files;
}

}  // namespace velmora::config::testing
