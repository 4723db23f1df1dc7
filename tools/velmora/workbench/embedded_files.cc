/*
 * Finds a built-in file by scanning the table for an exact, case-sensitive path match.
 */
#include "tools/velmora/workbench/embedded_files.h"

namespace velmora::cli {

const EmbeddedFile* FindEmbeddedFile(std::string_view path) {
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
    if (path == kEmbeddedFiles[i].path) return &kEmbeddedFiles[i];
  }
  return nullptr;
}

}  // namespace velmora::cli
