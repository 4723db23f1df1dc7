// Watches one file for change, removal, creation, rename and permission
// change, from a background thread.
//
// Directories are watched rather than files, so the watch survives editors
// that replace the file and also sees the file appear again after a
// removal.  When the path leads through symbolic links, the directory of
// every link on the way is watched too, and the watches follow the links
// when they change: a file published by swapping a link to a new directory
// (as container platforms mount configuration, through a "..data" link) is
// seen as changed.  The callback runs on the watcher thread and must not
// block on anything the destructor's caller may hold.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/utils/error.h"

namespace velmora::config {

class FileWatcher {
 public:
  // Starts watching `path`; `on_change` runs on the watcher thread after
  // every event that concerns the file or a link on its way.
  static Result<std::unique_ptr<FileWatcher>> Start(const std::string& path,
                                                    std::function<void()> on_change);

  // Wakes the thread and joins it.
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  const std::string& path() const { return path_; }
  // False once the directory that holds the path's own name is gone
  // (removed or moved).
  bool alive() const { return alive_.load(); }

 private:
  FileWatcher(std::string path, int inotify_fd, int wake_fd, std::function<void()> on_change);
  // Watches the directories that the path now resolves through, and stops
  // watching those it no longer does.  Only the watcher thread calls it
  // once the thread runs.
  Error Rewatch();
  void Run();

  std::string path_;
  int inotify_fd_;
  int wake_fd_;
  std::function<void()> on_change_;
  std::map<int, std::set<std::string>> names_;  // watch -> names that matter in it
  int home_watch_ = -1;                         // the directory of the path's own name
  std::atomic<bool> alive_{true};
  std::thread thread_;
};

}  // namespace velmora::config
