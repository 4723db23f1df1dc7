/*
 * Loads translation files into one flat key-to-text map per language and replaces placeholders
 * from those maps. Lookups pass through EnsureLoaded(), which calls Load() on first use;
 * Translate() finds the delimiters and asks Content() for each key. The mutex guards the language,
 * the folder and the maps. It is not recursive, so a method that calls another locking method does
 * so before taking the lock itself.
 */
#include "platform/i18n/i18n.h"

#include <filesystem>

#include <toml++/toml.h>

namespace velmora::i18n {
namespace fs = std::filesystem;

namespace {

// Recurses into tables with a longer prefix: "win" inside [battle] is visited with the prefix
// "battle." and stored as "battle.win". Numbers, arrays and other values are skipped.
void Flatten(const toml::table& table, const std::string& prefix,
             std::map<std::string, std::string, std::less<>>& out) {
  for (const auto& [key, node] : table) {
    std::string name = prefix + std::string(key.str());
    if (const toml::table* sub = node.as_table()) {
      Flatten(*sub, name + ".", out);
    } else if (const auto* text = node.as_string()) {
      out[name] = text->get();
    }
  }
}

std::string ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// Compares the paths as text, without resolving links. Relative to "/b", "/b/bin" is "bin" and
// counts as inside, while "/src" is "../src" and does not.
bool IsInside(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  auto rel = fs::path(path).lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::vector<std::string> DefaultSearchRoots() {
  std::vector<std::string> roots;
  auto add = [&](std::string dir) {
    // Drops the empty string that a failed lookup of the working or executable directory leaves.
    if (dir.empty()) return;
    for (const std::string& r : roots) {
      if (r == dir) return;
    }
    roots.push_back(std::move(dir));
  };
  std::error_code ec;
  add(fs::current_path(ec).string());
  std::string exe_dir = ExecutableDir();
  add(exe_dir);
#if defined(VELMORA_SOURCE_DIR) && defined(VELMORA_BINARY_DIR)
  if (IsInside(exe_dir, VELMORA_BINARY_DIR)) add(VELMORA_SOURCE_DIR);
#endif
  return roots;
}

std::string FindFolder(const std::vector<std::string>& roots) {
  // Names form the outer loop, so a better name in a later root beats a lesser name in the first
  // root.
  for (const char* name : kFolderNames) {
    for (const std::string& root : roots) {
      fs::path candidate = fs::path(root) / name;
      std::error_code ec;
      if (fs::is_directory(candidate, ec)) return candidate.string();
    }
  }
  return "";
}

Manager::Manager(Options options) : options_(std::move(options)) {}

void Manager::SetLanguage(std::string language) {
  std::lock_guard lock(mu_);
  options_.language = std::move(language);
}

std::string Manager::Language() const {
  std::lock_guard lock(mu_);
  return options_.language;
}

std::string Manager::Folder() const {
  EnsureLoaded();
  std::lock_guard lock(mu_);
  return folder_;
}

Error Manager::Load() const {
  // The path is read without the lock, since only the language changes after construction.
  std::string folder = options_.path.empty() ? FindFolder(DefaultSearchRoots()) : options_.path;
  std::map<std::string, Table, std::less<>> languages;
  Error first;
  std::error_code ec;
  // Without a folder the maps stay empty and loaded_ is still set below, so later lookups do not
  // repeat the search.
  if (!folder.empty()) {
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() != ".toml" || !entry.is_regular_file(ec)) continue;
      try {
        toml::table parsed = toml::parse_file(entry.path().string());
        // The file name gives the language: "zh-CN.toml" fills "zh-CN". A file that fails to parse
        // throws on the line above, before an entry is made for it.
        Flatten(parsed, "", languages[entry.path().stem().string()]);
      } catch (const toml::parse_error& e) {
        if (!first) {
          first = Error("translation file \"" + entry.path().string() +
                        "\": " + std::string(e.description()));
        }
      }
    }
  }
  // Files are parsed into local maps first, so other threads keep reading the old translations
  // until this short swap.
  std::lock_guard lock(mu_);
  folder_ = std::move(folder);
  languages_ = std::move(languages);
  loaded_ = true;
  return first;
}

void Manager::EnsureLoaded() const {
  {
    // The lock is released before Load(), which takes it again. Two threads may therefore both
    // load on first use; the later swap replaces the earlier one.
    std::lock_guard lock(mu_);
    if (loaded_) return;
  }
  (void)Load();  // an unreadable file only loses its own translations
}

std::string Manager::Content(std::string_view key, std::string_view language) const {
  EnsureLoaded();
  std::lock_guard lock(mu_);
  auto lang = languages_.find(language);
  if (lang == languages_.end()) return "";
  auto it = lang->second.find(key);
  return it == lang->second.end() ? "" : it->second;
}

std::string Manager::Translate(std::string_view text) const { return Translate(text, Language()); }

std::string Manager::Translate(std::string_view text, std::string_view language) const {
  const std::string& left = options_.delimiter_left;
  const std::string& right = options_.delimiter_right;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find(left, pos);
    // With no further opening or closing delimiter the loop ends, and the append after it copies
    // the rest unchanged.
    if (open == std::string_view::npos) break;
    size_t key_start = open + left.size();
    // The key is at least one character long.
    size_t close =
        key_start < text.size() ? text.find(right, key_start + 1) : std::string_view::npos;
    if (close == std::string_view::npos) break;
    std::string translation = Content(text.substr(key_start, close - key_start), language);
    out.append(text.substr(pos, open - pos));
    if (translation.empty()) {
      out.append(text.substr(open, close + right.size() - open));
    } else {
      out += translation;
    }
    // Scanning goes on after the placeholder in the source text, so a placeholder inside a
    // translation is not expanded.
    pos = close + right.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace velmora::i18n
