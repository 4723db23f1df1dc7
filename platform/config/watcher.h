// Watches one file for change, removal, creation, rename and permission
// change, from a background thread.
//
// The file's directory is watched rather than the file itself, so the
// watch survives editors that replace the file and also sees the file
// appear again after a removal.  The callback runs on the watcher thread
// and must not block on anything the destructor's caller may hold.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/utils/error.h"

namespace velmora::config {

class FileWatcher {
 public:
  // Starts watching `path`; `on_change` runs on the watcher thread after
  // every event that concerns the file.
  static Result<std::unique_ptr<FileWatcher>> Start(const std::string& path,
                                                    std::function<void()> on_change);

  // Wakes the thread and joins it.
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  const std::string& path() const { return path_; }
  // False once the watched directory itself is gone (removed or moved).
  bool alive() const { return alive_.load(); }

 private:
  FileWatcher(std::string path, std::string name, int inotify_fd, int wake_fd,
              std::function<void()> on_change);
  void Run();

  std::string path_;
  std::string name_;  // the file's name within its directory
  int inotify_fd_;
  int wake_fd_;
  std::function<void()> on_change_;
  std::atomic<bool> alive_{true};
  std::thread thread_;
};

}  // namespace velmora::config
