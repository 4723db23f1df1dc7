// The `link` pattern and the completion of a node from it.
//
// Input: the node's `type`, then its `link` (FuzzedDataProvider strings).
// Properties: completion succeeds exactly when the link has the framework
// form; it keeps `link` as written; a refused link's error has the fixed
// wording and never shows the configured password.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/zovi/zovidb/node.h"
#include "fuzz/check.h"

namespace {
constexpr const char* kConfiguredPass = "Pw0rd-in-config";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  velmora::zovidb::DatabaseNode node;
  node.type = in.ConsumeRandomLengthString(16);
  node.link = in.ConsumeRemainingBytesAsString();
  node.pass = kConfiguredPass;
  const std::string link = node.link;
  const bool framework = velmora::zovidb::IsFrameworkLink(node);

  velmora::Error err = velmora::zovidb::CompleteFromLink(node);
  FUZZ_CHECK(node.link == link, link);
  if (link.empty()) {
    FUZZ_CHECK(!err, err.message());
    return 0;
  }
  FUZZ_CHECK(framework == !err, link);
  if (err) {
    const std::string& message = err.message();
    FUZZ_CHECK(message.starts_with("invalid link configuration: "), message);
    FUZZ_CHECK(message.ends_with(velmora::zovidb::kLinkForm), message);
    FUZZ_CHECK(message.find(kConfiguredPass) == std::string::npos, message);
    return 0;
  }
  // `type` may be emptied again by the link's own query ("?type="), which
  // sets node keys; the protocol is never among them.
  FUZZ_CHECK(!node.protocol.empty(), link);
  return 0;
}
