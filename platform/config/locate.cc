/*
 * Turns a base name or a path into the one configuration file to read. LocateFile tries the
 * candidate names in turn, and for each name the directories and the sub-folders of each
 * directory, so an earlier extension in a later directory beats a later extension in the first.
 * StandardSearchDirs supplies the directories when the caller names none: the working directory,
 * the source directory that matches a development build, and the executable's own directory.
 */
#include "platform/config/locate.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/config/parse.h"

namespace velmora::config {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlaces[] = {"", "config", "manifest/config"};

// Links are resolved as far as the path exists and the rest is normalized as text, so a path that
// is not there is no error; if resolving fails, the text alone is normalized.
std::string Canonical(const fs::path& p) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return (ec ? p.lexically_normal() : canonical).string();
}

void AddUnique(std::vector<std::string>* dirs, const std::string& dir) {
  for (const auto& existing : *dirs) {
    if (existing == dir) return;
  }
  dirs->push_back(dir);
}

std::string ExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

bool IsRegularFile(const fs::path& p) {
  // Follows links, so a linked file counts; a directory named "config" or a failed query does not.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The first regular file named `name` in `places` below each of `dirs`.
std::optional<std::string> FindInPlaces(const std::string& name,
                                        const std::vector<std::string>& dirs,
                                        const std::vector<std::string>& places) {
  for (const auto& dir : dirs) {
    for (const auto& place : places) {
      fs::path candidate = fs::path(dir) / place / name;
      if (IsRegularFile(candidate)) return candidate.lexically_normal().string();
    }
  }
  return std::nullopt;
}

Error NotFound(const std::string& file_name, bool has_extension,
               const std::vector<std::string>& dirs) {
  std::string text;
  if (has_extension) {
    text = "specified config file \"" + file_name + "\" not found";
  } else {
    std::string extensions;
    for (const auto& entry : kExtensions) {
      if (!extensions.empty()) extensions += "/";
      extensions += entry.extension;
    }
    text = "possible config files \"" + file_name + "\" or \"" + file_name + "." + extensions +
           "\" not found";
  }
  text += " in resource manager or following system searching paths:";
  for (size_t i = 0; i < dirs.size(); ++i) text += "\n" + std::to_string(i + 1) + ". " + dirs[i];
  return Error(std::move(text));
}

}  // namespace

std::optional<std::string> DevelopmentSourceDir(const std::string& executable,
                                                const std::string& binary_dir,
                                                const std::string& source_dir) {
  if (executable.empty() || binary_dir.empty() || source_dir.empty()) return std::nullopt;
  fs::path exe_dir = fs::path(Canonical(executable)).parent_path();
  // Compares whole path components: from /b, /b/modules/x gives modules/x, while /build gives
  // ../build and is rejected.
  fs::path relative = exe_dir.lexically_relative(Canonical(binary_dir));
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  fs::path dir = relative == "." ? fs::path(source_dir) : fs::path(source_dir) / relative;
  return Canonical(dir);
}

std::vector<std::string> StandardSearchDirs() {
  std::vector<std::string> dirs;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // Canonical forms let AddUnique drop a repeat by comparing text, as when the program runs from
  // its own directory.
  if (!ec) AddUnique(&dirs, Canonical(cwd));
  std::string exe = ExecutablePath();
  if (auto dev = DevelopmentSourceDir(exe, VELMORA_CONFIG_BINARY_DIR, VELMORA_CONFIG_SOURCE_DIR)) {
    AddUnique(&dirs, *dev);
  }
  if (!exe.empty()) AddUnique(&dirs, Canonical(fs::path(exe).parent_path()));
  return dirs;
}

Result<std::string> LocateFile(const std::string& file_name, const std::vector<std::string>& dirs) {
  bool has_extension = FormatForFileName(file_name).has_value();
  std::string name = file_name;
  std::vector<std::string> search = dirs;
  std::vector<std::string> places(std::begin(kPlaces), std::end(kPlaces));
  if (file_name.find('/') != std::string::npos) {
    // A path names its own directory, without the sub-folders.
    fs::path path = fs::absolute(file_name);
    search = {path.parent_path().string()};
    name = path.filename().string();
    places = {""};
  }
  // A name without a known extension is tried bare first, then with each extension. With two
  // directories, three places and seven extensions, "config" has up to 8 x 6 = 48 candidates;
  // "app.json" has only 6.
  std::vector<std::string> names = {name};
  if (!has_extension) {
    for (const auto& entry : kExtensions)
      names.push_back(name + "." + std::string(entry.extension));
  }
  for (const auto& candidate : names) {
    if (auto found = FindInPlaces(candidate, search, places)) return {*found, Error()};
  }
  return {"", NotFound(file_name, has_extension, search)};
}

}  // namespace velmora::config
