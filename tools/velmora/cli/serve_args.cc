/*
 * Builds the shared serve options ahead of the database options, then turns parsed arguments into
 * settings, with the caller's default port used in the help text and as the fallback.
 */
#include "tools/velmora/cli/serve_args.h"

#include "tools/velmora/cli/schema_db.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {

std::vector<OptionSpec> ServeOptions(int default_port, const std::string& bind_help,
                                     const std::string& save_help) {
  return Followed(
      {
          {"port", "N",
           "port to listen on; 0 picks a free one (default: " + std::to_string(default_port) + ")"},
          {"bind", "ADDR", bind_help},
          {"allow-save", "", save_help},
      },
      SchemaOptions());
}

// On a bad port the settings returned are partial, with the default port and an empty address, so
// test the error first.
Result<ServeSettings> ReadServeSettings(const ParsedArgs& args, int default_port) {
  ServeSettings s;
  s.port = default_port;
  if (auto text = args.Value("port")) {
    auto n = ParseInteger(*text, 0, 65535);
    if (!n) return {s, Error("--port: expected 0 to 65535, got \"" + *text + "\"")};
    s.port = static_cast<int>(*n);
  }
  s.address = args.Value("bind").value_or("127.0.0.1");
  s.allow_save = args.Has("allow-save");
  return {s, Error()};
}

}  // namespace velmora::cli
