/*
 * Answers configuration lookups by dotted key from a parsed tree that is found, read and cached on
 * demand. A lookup goes through Get to Impl::Load, which returns the cached tree or runs Locate,
 * starts a watcher and calls LoadFile. The watcher thread only sets a stale flag; the next lookup
 * replaces the tree, under the mutex. The process-wide instance takes its options from Configure
 * when that ran first, and is reset in place when Configure comes later.
 */
#include "platform/config/facility.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/utils/file.h"
#include "platform/config/known_keys.h"
#include "platform/config/locate.h"
#include "platform/config/parse.h"
#include "platform/config/watcher.h"

namespace velmora::config {

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The value of flag `name` at argv[*i], as "--name VALUE" or "--name=VALUE".
bool ReadFlag(int argc, char** argv, int* i, std::string_view name, std::string* out) {
  std::string_view arg = argv[*i];
  // Needs a following argument, so a flag that ends the command line is ignored. Advancing *i
  // keeps the value from being read as a flag itself.
  if (arg == name && *i + 1 < argc) {
    *out = argv[++*i];
    return true;
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    *out = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

// Searching is skipped when the options name a directory that is not there:
// a wrong directory must stop start-up, not fall back to another file.
Result<std::string> Locate(const FacilityOptions& options) {
  std::vector<std::string> dirs = options.search_dirs;
  if (!options.directory.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.directory, ec)) {
      return {"", Error("config directory \"" + options.directory +
                        "\" does not exist or is not a directory")};
    }
    dirs = {options.directory};
  } else if (dirs.empty()) {
    dirs = StandardSearchDirs();
  }
  std::vector<std::string> unique;
  for (const auto& dir : dirs) {
    if (std::find(unique.begin(), unique.end(), dir) == unique.end()) unique.push_back(dir);
  }
  return LocateFile(options.file_name.empty() ? "config" : options.file_name, unique);
}

}  // namespace

FacilityOptions OptionsFromCommandLine(int argc, char** argv) {
  FacilityOptions options;
  if (std::string file = EnvOrEmpty(kConfigFileEnv); !file.empty()) options.file_name = file;
  options.directory = EnvOrEmpty(kConfigDirEnv);
  for (int i = 1; i < argc; ++i) {
    std::string value;
    // Later flags overwrite earlier ones and the environment; "--config-dir=" even clears a
    // directory that the environment set.
    if (ReadFlag(argc, argv, &i, kConfigFileFlag, &value)) {
      options.file_name = value;
    } else if (ReadFlag(argc, argv, &i, kConfigDirFlag, &value)) {
      options.directory = value;
    }
  }
  return options;
}

struct Facility::Impl {
  // Guards every field but stale. The watcher's callback must not take this lock: EnsureWatching
  // destroys a watcher while holding it and could wait forever for that thread.
  std::mutex mu;
  FacilityOptions options;
  std::shared_ptr<const Value> root;  // the cached file; null when not loaded
  std::string path;
  std::atomic<bool> stale{false};  // set by the watcher thread
  // Declared last so that it is destroyed first, while the stale flag that its callback writes
  // through `this` still exists.
  std::unique_ptr<FileWatcher> watcher;

  // The cached tree, loading the file when there is none or it changed.
  Result<std::shared_ptr<const Value>> Load();
  void Reset(FacilityOptions new_options);
  void EnsureWatching(const std::string& file);
};

// Called with mu held. A live watcher on the same file is kept; otherwise the old one goes before
// the new one starts. A failed start leaves watcher null, and Load then does not cache the tree.
void Facility::Impl::EnsureWatching(const std::string& file) {
  if (watcher && watcher->path() == file && watcher->alive()) return;
  watcher.reset();
  auto started = FileWatcher::Start(file, [this] { stale.store(true); });
  if (!started.err) watcher = std::move(started.value);
}

Result<std::shared_ptr<const Value>> Facility::Impl::Load() {
  std::lock_guard<std::mutex> lock(mu);
  if (root && !stale.load()) return {root, Error()};
  root.reset();
  path.clear();
  // Cleared before the search and the read, so a change reported during either sets it again and
  // the next lookup reloads.
  stale.store(false);
  Result<std::string> located = Locate(options);
  if (located.err) return {nullptr, located.err};
  // Watch before reading, so a change during the read is not missed.
  if (options.watch) EnsureWatching(located.value);
  Result<Value> loaded = LoadFile(located.value);
  if (loaded.err) return {nullptr, loaded.err};
  auto tree = std::make_shared<const Value>(std::move(loaded.value));
  // Without a working watcher a cached tree could go stale unnoticed, so
  // every lookup then reads the file again.
  if (options.watch && watcher) {
    root = tree;
    path = located.value;
  }
  return {tree, Error()};
}

void Facility::Impl::Reset(FacilityOptions new_options) {
  std::unique_ptr<FileWatcher> old;
  {
    std::lock_guard<std::mutex> lock(mu);
    options = std::move(new_options);
    root.reset();
    path.clear();
    // With root null the next lookup loads under the new options. The old watcher may still set
    // stale until it is joined, which costs no more than another read.
    old = std::move(watcher);
  }
  old.reset();  // joined outside the lock
}

Facility::Facility(FacilityOptions options) : impl_(new Impl) {
  impl_->options = std::move(options);
}

Facility::~Facility() { delete impl_; }

namespace {

std::mutex g_instance_mu;
std::unique_ptr<FacilityOptions> g_configured;  // set by Configure()
std::atomic<Facility*> g_instance{nullptr};

}  // namespace

Facility& Facility::Instance() {
  // A function-level static: built on first use, destroyed (and its watcher
  // joined) at exit.
  static Facility instance([] {
    // Without an earlier Configure only the environment counts: with argc 0 the argument loop
    // never touches argv.
    std::lock_guard<std::mutex> lock(g_instance_mu);
    return g_configured ? *g_configured : OptionsFromCommandLine(0, nullptr);
  }());
  g_instance.store(&instance);
  return instance;
}

void Facility::Configure(int argc, char** argv) {
  FacilityOptions options = OptionsFromCommandLine(argc, argv);
  {
    std::lock_guard<std::mutex> lock(g_instance_mu);
    g_configured = std::make_unique<FacilityOptions>(options);
  }
  if (Facility* instance = g_instance.load()) instance->impl_->Reset(std::move(options));
}

Result<Value> Facility::Get(std::string_view dotted_key) {
  NoteRead(dotted_key);
  auto loaded = impl_->Load();
  if (loaded.err) return {Value(), loaded.err};
  // The result is a copy; loaded.value keeps the tree alive while it is made, even if another
  // thread reloads meanwhile.
  const Value* found = loaded.value->FindPath(dotted_key);
  return {found ? *found : Value(), Error()};
}

Result<Value> Facility::GetWithEnv(std::string_view dotted_key) {
  NoteRead(dotted_key);
  std::string name = EnvName(dotted_key);
  // A set variable answers without touching the file, so a missing or broken file goes unreported
  // here.
  if (const char* env = std::getenv(name.c_str())) return {Value::Text(env), Error()};
  return Get(dotted_key);
}

Result<Value> Facility::Root() { return Get(""); }

Result<std::string> Facility::FilePath() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->root && !impl_->stale.load()) return {impl_->path, Error()};
  }
  FacilityOptions options;
  {
    // The options are copied so that the search runs without the lock. Locate does not parse, so a
    // path comes back even for a broken file.
    std::lock_guard<std::mutex> lock(impl_->mu);
    options = impl_->options;
  }
  return Locate(options);
}

std::string Facility::EnvName(std::string_view dotted_key) {
  std::string name(dotted_key);
  for (char& c : name)
    c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

Result<Value> Facility::LoadFile(const std::string& path) {
  const std::string prefix = "load config file \"" + path + "\" failed";
  Result<std::string> content = ReadFile(path);
  if (content.err) return {Value(), Error::Wrap(prefix, content.err)};
  std::optional<Format> format = FormatForFileName(std::filesystem::path(path).filename().string());
  Result<Value> parsed = Parse(format ? *format : DetectFormat(content.value), content.value);
  if (parsed.err) return {Value(), Error::Wrap(prefix, parsed.err)};
  return parsed;
}

}  // namespace velmora::config
