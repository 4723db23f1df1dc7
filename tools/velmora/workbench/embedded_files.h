// Files built into the tool (the hook workbench's page), by path.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::cli {

struct EmbeddedFile {
  const char* path;  // "/index.html"
  const unsigned char* data;
  size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// The file at `path`, or null.
const EmbeddedFile* FindEmbeddedFile(std::string_view path);

}  // namespace velmora::cli
