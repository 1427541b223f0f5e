#include "core/base/line_containment.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace core {

// The searched stream as a sequence of line digests, with the offset after each line.
class lineContainment::searched {
 public:
  searched(std::unique_ptr<Reader> in, const CancelToken* cancel)
      : in_(std::move(in)), cancel_(cancel), buf_(kBuffer, '\0') {}

  // The next line's digest; false at the end of the stream.
  Result<bool> next(lineDigest& out) {
    bool any = false;
    for (;;) {
      if (pos_ < end_) {
        const char* begin = buf_.data() + pos_;
        const void* nl = std::memchr(begin, '\n', end_ - pos_);
        const std::size_t len =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) : end_ - pos_;
        line_.add(std::string_view(begin, len));
        any = true;
        pos_ += len + (nl ? 1 : 0);
        offset_ += static_cast<std::int64_t>(len + (nl ? 1 : 0));
        if (nl) {
          out = line_.take();
          return true;
        }
      }
      auto got = fill();
      if (!got) return unexpected(got.error());
      if (!*got) {
        if (any) out = line_.take();
        return any;
      }
    }
  }

  // Reads past the first n bytes.
  Status skip(std::int64_t n) {
    while (offset_ < n) {
      if (pos_ == end_) {
        auto got = fill();
        if (!got) return unexpected(got.error());
        if (!*got) return {};
      }
      const std::size_t step = std::min(end_ - pos_, static_cast<std::size_t>(n - offset_));
      pos_ += step;
      offset_ += static_cast<std::int64_t>(step);
    }
    return {};
  }

  std::int64_t offset() const { return offset_; }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;

  // False at the end of the stream.
  Result<bool> fill() {
    if (isCanceled(cancel_)) return unexpected(canceledError());
    auto got = in_->read(buf_.data(), buf_.size());
    if (!got) return unexpected(got.error());
    pos_ = 0;
    end_ = *got;
    return *got > 0;
  }

  std::unique_ptr<Reader> in_;
  const CancelToken* cancel_;
  std::string buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::int64_t offset_ = 0;
  lineHash line_;
};

lineContainment::lineContainment(streamOpener open, const CancelToken* cancel)
    : open_(std::move(open)),
      cancel_(cancel),
      lines_([this](const lineDigest& want) { return find(want); }, nullptr) {}

lineContainment::~lineContainment() = default;

Status lineContainment::write(std::string_view data) { return lines_.write(data); }

Result<containment> lineContainment::finish() {
  if (Status s = lines_.finish(); !s) return unexpected(s.error());
  return found_;
}

// Looks for a line of the expected stream after the last line found; when it is not there, the
// search of the next line starts again after that same place.
Status lineContainment::find(const lineDigest& want) {
  const std::int64_t number = ++found_.lines;
  if (found_.missing >= kMissingLineLimit) {
    found_.counted = false;
    return {};
  }
  if (!in_) {
    auto opened = open_();
    if (!opened) return unexpected(opened.error());
    in_ = std::make_unique<searched>(std::move(*opened), cancel_);
    if (Status s = in_->skip(matchedEnd_); !s) return s;
  }
  lineDigest got{};
  for (;;) {
    auto more = in_->next(got);
    if (!more) return unexpected(more.error());
    if (!*more) break;
    if (got == want) {
      matchedEnd_ = in_->offset();
      return {};
    }
  }
  ++found_.missing;
  if (found_.firstMissing == 0) found_.firstMissing = number;
  in_.reset();
  return {};
}

}  // namespace core
