#include "platform/wordfilter/wordlists.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velmora::wordfilter {

namespace fs = std::filesystem;

const std::vector<std::string>& BuiltinListFiles() {
  static const std::vector<std::string> files = {
      "covid.txt", "other.txt",      "reactionary.txt", "violence.txt", "livelihood.txt",
      "porn.txt",  "supplement.txt", "corruption.txt",  "temp.txt",
  };
  return files;
}

namespace {
// Whether `path` lies inside `root` (both made absolute and normal).
bool IsUnder(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}
}  // namespace

std::string DefaultWordsDir() {
  if (const char* env = std::getenv("VELMORA_WORDS_DIR"); env && *env) return env;
  const fs::path relative = "data/words";
  std::vector<fs::path> candidates = {relative};
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    candidates.push_back(exe.parent_path() / relative);
    // An installed binary (PREFIX/bin) reads the lists installed with it.
    candidates.push_back(exe.parent_path().parent_path() / "share/velmora/words");
#if defined(VELMORA_SOURCE_DIR) && defined(VELMORA_BINARY_DIR)
    // A development binary in this project's build tree reads the
    // project's own data.
    if (IsUnder(exe, VELMORA_BINARY_DIR))
      candidates.push_back(fs::path(VELMORA_SOURCE_DIR) / relative);
#endif
  }
  for (const fs::path& dir : candidates) {
    if (fs::is_directory(dir, ec)) return dir.string();
  }
  return relative.string();
}

std::vector<Error> LoadBuiltinLists(Filter& filter, const std::string& dir) {
  std::vector<Error> errors;
  for (const std::string& file : BuiltinListFiles()) {
    if (Error err = filter.LoadWordFile((fs::path(dir) / file).string())) errors.push_back(err);
  }
  return errors;
}

}  // namespace velmora::wordfilter
