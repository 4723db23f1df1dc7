#include "platform/config/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velmora::config {

namespace {

constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

}  // namespace

Result<std::unique_ptr<FileWatcher>> FileWatcher::Start(const std::string& path,
                                                        std::function<void()> on_change) {
  std::filesystem::path file(path);
  std::string directory = file.parent_path().empty() ? "." : file.parent_path().string();
  int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0)
    return {nullptr, Error(std::string("inotify_init1: ") + std::strerror(errno))};
  if (inotify_add_watch(inotify_fd, directory.c_str(),
                        kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    Error err("watch \"" + directory + "\": " + std::strerror(errno));
    close(inotify_fd);
    return {nullptr, err};
  }
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    Error err(std::string("eventfd: ") + std::strerror(errno));
    close(inotify_fd);
    return {nullptr, err};
  }
  std::unique_ptr<FileWatcher> watcher(
      new FileWatcher(path, file.filename().string(), inotify_fd, wake_fd, std::move(on_change)));
  watcher->thread_ = std::thread([w = watcher.get()] { w->Run(); });
  return {std::move(watcher), Error()};
}

FileWatcher::FileWatcher(std::string path, std::string name, int inotify_fd, int wake_fd,
                         std::function<void()> on_change)
    : path_(std::move(path)),
      name_(std::move(name)),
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
      if (event->mask & kDirectoryGone) {
        alive_.store(false);
        changed = true;
      } else if (event->len > 0 && name_ == event->name) {
        changed = true;
      }
      p += sizeof(inotify_event) + event->len;
    }
    if (changed) on_change_();
  }
}

}  // namespace velmora::config
