// A file rewritten whole without being held in memory: its new content is written in pieces to
// an exclusive temporary file beside it, which replaces it in one rename only when complete.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/io.h"

namespace core {

class stagedFile final : public Writer {
 public:
  // The temporary file beside path (createTempBeside: a unique name, never an existing file nor
  // a link's target), path's missing folders created first. The system's error when it cannot
  // be made.
  static Result<std::unique_ptr<stagedFile>> create(const std::string& path);
  // Removes the temporary file unless it was committed.
  ~stagedFile() override;
  stagedFile(const stagedFile&) = delete;
  stagedFile& operator=(const stagedFile&) = delete;

  // Buffered; the system's error of a write that fails.
  Status write(std::string_view data) override;
  // Writes what is buffered, gives the file the permissions of the one it replaces (0600 when
  // there is none), syncs it and renames it over path. The system's error of the step that
  // fails; the temporary file is then removed, path left as it was.
  Status commit();

 private:
  stagedFile(int fd, std::string path, std::string temp);
  Status flush();

  int fd_;
  std::string path_, temp_;
  std::string buf_;
  bool committed_ = false;
};

}  // namespace core
