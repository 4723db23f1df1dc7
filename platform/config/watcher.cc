#include "platform/config/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

namespace velmora::config {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kEntryEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
// Links followed at most while resolving, as the kernel does.
constexpr int kMaxLinks = 40;

struct Place {
  std::string directory;
  std::string name;
};

// The places that decide which file `path` opens: every symbolic link met
// while resolving it (the path's own name first when it is one), and the
// file it ends at, which need not exist.
std::vector<Place> PlacesOf(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  std::deque<std::string> rest;
  for (const auto& part : absolute.relative_path()) rest.push_back(part.string());
  std::vector<Place> places;
  fs::path current = absolute.root_path();
  int links = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      current = current.parent_path();
      continue;
    }
    fs::path next = current / part;
    if (links < kMaxLinks && fs::is_symlink(fs::symlink_status(next, ec))) {
      ++links;
      places.push_back({current.string(), part});
      fs::path target = fs::read_symlink(next, ec);
      if (ec) break;
      if (target.is_absolute()) current = target.root_path();
      std::vector<std::string> target_parts;
      for (const auto& t : target.relative_path()) target_parts.push_back(t.string());
      rest.insert(rest.begin(), target_parts.begin(), target_parts.end());
      continue;
    }
    if (rest.empty()) places.push_back({current.string(), part});
    current = next;
  }
  return places;
}

}  // namespace

Result<std::unique_ptr<FileWatcher>> FileWatcher::Start(const std::string& path,
                                                        std::function<void()> on_change) {
  int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0)
    return {nullptr, Error(std::string("inotify_init1: ") + std::strerror(errno))};
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    Error err(std::string("eventfd: ") + std::strerror(errno));
    close(inotify_fd);
    return {nullptr, err};
  }
  std::unique_ptr<FileWatcher> watcher(
      new FileWatcher(path, inotify_fd, wake_fd, std::move(on_change)));
  if (Error err = watcher->Rewatch()) return {nullptr, err};  // the destructor closes both
  watcher->thread_ = std::thread([w = watcher.get()] { w->Run(); });
  return {std::move(watcher), Error()};
}

FileWatcher::FileWatcher(std::string path, int inotify_fd, int wake_fd,
                         std::function<void()> on_change)
    : path_(std::move(path)),
      inotify_fd_(inotify_fd),
      wake_fd_(wake_fd),
      on_change_(std::move(on_change)) {}

FileWatcher::~FileWatcher() {
  uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // Cannot happen for an eventfd below its maximum; the join below would
    // then wait for the next file event, so do not hide it.
    std::perror("config watcher: wake");
  }
  if (thread_.joinable()) thread_.join();
  close(inotify_fd_);
  close(wake_fd_);
}

Error FileWatcher::Rewatch() {
  std::map<int, std::set<std::string>> names;
  int home = -1;
  for (const Place& place : PlacesOf(path_)) {
    // A directory reached twice (through different links) has one watch.
    int wd = inotify_add_watch(inotify_fd_, place.directory.c_str(),
                               kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF);
    if (wd < 0) {
      // Only the first place must be watchable: a later one may be a link
      // into a directory that is gone, which its own place reports.
      if (home < 0) return Error("watch \"" + place.directory + "\": " + std::strerror(errno));
      continue;
    }
    if (home < 0) home = wd;
    names[wd].insert(place.name);
  }
  if (home < 0) return Error("watch \"" + path_ + "\": nothing to watch");
  for (const auto& [wd, unused] : names_) {
    if (names.count(wd) == 0) inotify_rm_watch(inotify_fd_, wd);
  }
  names_ = std::move(names);
  home_watch_ = home;
  return Error();
}

void FileWatcher::Run() {
  alignas(inotify_event) char buffer[4096];
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    ssize_t n = read(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) continue;
    bool changed = false;
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {  // events were lost: assume the worst
        changed = true;
        continue;
      }
      auto watched = names_.find(event->wd);
      if (watched == names_.end()) continue;  // a watch given up already
      if (event->mask & kDirectoryGone) {
        if (event->wd == home_watch_) alive_.store(false);
        changed = true;
      } else if (event->len > 0 && watched->second.count(event->name) > 0) {
        changed = true;
      }
    }
    if (!changed) continue;
    // Follow the links to where they lead now; failing that (the home
    // directory is gone) keep the watches there are: the change is
    // reported either way, so the cache is dropped.
    if (alive_.load()) (void)Rewatch();
    on_change_();
  }
}

}  // namespace velmora::config
