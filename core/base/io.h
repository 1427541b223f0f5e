// Byte streams: the Reader interface that transcripts, rollouts and pack entries are read
// through, and the buffered line reader built on it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.h"

namespace core {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes; 0 means the end of the stream.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

// A file opened for reading; closed when the reader goes.
class FileReader final : public Reader {
 public:
  static Result<std::unique_ptr<FileReader>> open(const std::string& path);
  ~FileReader() override;
  Result<std::size_t> read(char* buf, std::size_t n) override;

 private:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Bytes held in memory.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Reads a stream line by line through one buffer. Lines have no length limit unless one is
// set; the line feed stays at the end of a line, the last line may lack it.
class LineReader {
 public:
  explicit LineReader(Reader& in, std::size_t bufferSize = 1 << 20) : in_(in), buf_(bufferSize, '\0') {}

  // Fills line with the next line, the last one possibly without line feed. Returns false
  // when no byte is left, at the end of the stream or after a read error (error() tells).
  bool next(std::string& line);
  // Set when the stream stopped with a read error rather than its end.
  const std::optional<Error>& error() const { return err_; }

 private:
  Reader& in_;
  std::string buf_;
  std::size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  std::optional<Error> err_;
};

// Reads the whole stream.
Result<std::string> readAll(Reader& in);

}  // namespace core
