// Byte streams: the Reader interface that transcripts, rollouts and pack entries are read
// through, the buffered line reader built on it, and the Writer interface they are written to.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A bound on the lines of a transcript that are read whole: far above any real line (an
// embedded screenshot is a few MiB), low enough that a one-line file of a gigabyte costs no
// more memory than this.
inline constexpr std::size_t kTranscriptLineLimit = 64 << 20;

// Reads a stream line by line through one buffer, keeping at most maxLine bytes of a line
// (maxLine is at least 1). The line feed stays at the end of a line; the last line may lack it.
// A longer line is cut: next() gives its first maxLine bytes with truncated() set, and the rest
// of it, line feed included, is read past without being kept.
class LineReader {
 public:
  LineReader(Reader& in, std::size_t maxLine, std::size_t bufferSize = 1 << 20)
      : in_(in), maxLine_(maxLine), buf_(bufferSize, '\0') {}

  // Fills line with the next line, the last one possibly without line feed. Returns false
  // when no byte is left, at the end of the stream or after a read error (error() tells).
  bool next(std::string& line);
  // Whether the line last given was cut at maxLine bytes.
  bool truncated() const { return truncated_; }
  // Set when the stream stopped with a read error rather than its end.
  const std::optional<Error>& error() const { return err_; }
  // Bytes of the stream up to the end of the line last given (all of it, cut or not).
  std::uint64_t position() const { return position_; }

 private:
  // Appends what fits of a piece of the current line.
  void keep(const char* piece, std::size_t n, std::string& line);

  Reader& in_;
  std::size_t maxLine_;
  std::string buf_;
  std::size_t start_ = 0, end_ = 0;
  std::uint64_t position_ = 0;
  bool eof_ = false;
  bool truncated_ = false;
  std::optional<Error> err_;
};

// Reads the whole stream.
Result<std::string> readAll(Reader& in);
// The same for a stream that may not hold more than limit bytes: a longer one is an error of
// kind invalid ("内容太大"), after reading at most limit + 1 of its bytes.
Result<std::string> readAll(Reader& in, std::size_t limit);

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data; on failure some of it may have been written.
  virtual Status write(std::string_view data) = 0;
};

// Writes the rest of in to out, as it comes; the first read or write error.
Status copyAll(Writer& out, Reader& in);

// Appends to a string in memory; never fails.
class StringWriter final : public Writer {
 public:
  Status write(std::string_view data) override {
    data_.append(data);
    return {};
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// A file created (or truncated) for writing. The descriptor is closed when the writer goes;
// close() reports what the system says about the last writes.
class FileWriter final : public Writer {
 public:
  // The open error when the file cannot be created.
  static Result<std::unique_ptr<FileWriter>> create(const std::string& path, int mode);
  ~FileWriter() override;
  Status write(std::string_view data) override;
  // The close error, if any; writing after close fails.
  Status close();

 private:
  FileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace core
