#include "core/base/line_containment.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace core {

using lineDigest = std::array<unsigned char, 32>;

// The SHA-256 digest of one line, fed in pieces.
class lineContainment::digest {
 public:
  digest() : ctx_(EVP_MD_CTX_new()) { start(); }
  ~digest() { EVP_MD_CTX_free(ctx_); }
  digest(const digest&) = delete;
  digest& operator=(const digest&) = delete;

  void add(const char* p, std::size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  // The digest of what was added since the last call, and a fresh start.
  lineDigest take() {
    lineDigest out{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &size);
    start();
    return out;
  }

 private:
  void start() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  EVP_MD_CTX* ctx_;
};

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
        line_.add(begin, len);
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
  digest line_;
};

lineContainment::lineContainment(streamOpener open, const CancelToken* cancel)
    : open_(std::move(open)), cancel_(cancel), line_(std::make_unique<digest>()) {}

lineContainment::~lineContainment() = default;

Status lineContainment::write(std::string_view data) {
  while (!data.empty()) {
    const std::size_t nl = data.find('\n');
    const std::size_t len = nl == std::string_view::npos ? data.size() : nl;
    line_->add(data.data(), len);
    pending_ = true;
    if (nl == std::string_view::npos) return {};
    data.remove_prefix(nl + 1);
    if (Status s = endLine(); !s) return s;
  }
  return {};
}

Result<containment> lineContainment::finish() {
  if (pending_) {
    if (Status s = endLine(); !s) return unexpected(s.error());
  }
  return found_;
}

// Looks for the line just ended after the last line found; when it is not there, the search of
// the next line starts again after that same place.
Status lineContainment::endLine() {
  pending_ = false;
  const lineDigest want = line_->take();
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
