// A folder of its own for a fuzz target that reads its input from a file, removed at exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

struct scratchFolder {
  explicit scratchFolder(const char* prefix) : path(std::string("/tmp/") + prefix + "-XXXXXX") {
    if (!::mkdtemp(path.data())) std::abort();
  }
  ~scratchFolder() { std::filesystem::remove_all(path); }
  std::string path;
};
