#include "core/codex/rollout.h"

#include <zstd.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/base/text.h"

namespace core {

namespace {

class ZstdReader final : public Reader {
 public:
  ZstdReader(ZSTD_DCtx* ctx, std::unique_ptr<Reader> inner)
      : ctx_(ctx), inner_(std::move(inner)), in_(ZSTD_DStreamInSize(), '\0') {}
  ~ZstdReader() override { ZSTD_freeDCtx(ctx_); }

  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (n == 0) return std::size_t{0};
    ZSTD_outBuffer out{buf, n, 0};
    for (;;) {
      if (input_.pos == input_.size && !eof_) {
        auto got = inner_->read(in_.data(), in_.size());
        if (!got) return unexpected(got.error());
        if (*got == 0) {
          eof_ = true;
        } else {
          input_ = ZSTD_inBuffer{in_.data(), *got, 0};
          sawInput_ = true;
        }
      }
      const bool drained = eof_ && input_.pos == input_.size;
      // A call after a finished frame would start reading the header of a next one and
      // report it as missing, so the stream ends cleanly right there. No input at all is
      // an empty text rather than an error.
      if (drained && (!sawInput_ || hint_ == 0)) return std::size_t{0};
      hint_ = ZSTD_decompressStream(ctx_, &out, &input_);
      if (ZSTD_isError(hint_)) {
        return unexpected(Error(std::string("zstd: ") + ZSTD_getErrorName(hint_), ErrorKind::invalid));
      }
      if (out.pos > 0) return out.pos;
      // Everything is read and the decoder had nothing left to flush: the last frame is cut.
      if (drained && hint_ != 0) {
        return unexpected(Error("zstd: unexpected end of compressed data", ErrorKind::invalid));
      }
    }
  }

 private:
  ZSTD_DCtx* ctx_;
  std::unique_ptr<Reader> inner_;
  std::string in_;
  ZSTD_inBuffer input_{nullptr, 0, 0};
  std::size_t hint_ = 1;  // what the decoder last asked for; 0 between frames
  bool eof_ = false;
  bool sawInput_ = false;
};

// The first line of a stream, line feed included: at most limit bytes, all of it when the
// stream ends first. Nothing when the stream fails before the line is complete.
std::optional<std::string> firstLine(Reader& in, std::size_t limit) {
  std::string head(limit, '\0');
  std::size_t have = 0;
  while (have < limit) {
    auto got = in.read(head.data() + have, limit - have);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    const void* nl = std::memchr(head.data() + have, '\n', *got);
    have += *got;
    if (nl) {
      have = static_cast<std::size_t>(static_cast<const char*>(nl) - head.data()) + 1;
      break;
    }
  }
  head.resize(have);
  return head;
}

bool isIdChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
}

// The first `"parent_thread_id":"<36 characters of 0-9, a-f, ->"` in text.
std::string parentThreadId(std::string_view text) {
  constexpr std::string_view key = R"("parent_thread_id":")";
  constexpr std::size_t idLen = 36;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const std::string_view rest = text.substr(at + key.size());
    if (rest.size() <= idLen || rest[idLen] != '"') continue;
    const std::string_view id = rest.substr(0, idLen);
    bool ok = true;
    for (char c : id) ok = ok && isIdChar(c);
    if (ok) return std::string(id);
  }
  return "";
}

}  // namespace

Result<std::unique_ptr<Reader>> zstdDecoder(std::unique_ptr<Reader> inner) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return unexpected(Error("zstd: cannot create decoder"));
  if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, 31))) {
    ZSTD_freeDCtx(ctx);
    return unexpected(Error("zstd: cannot set the window limit"));
  }
  return std::unique_ptr<Reader>(new ZstdReader(ctx, std::move(inner)));
}

Result<std::unique_ptr<Reader>> openRollout(std::string_view name, std::unique_ptr<Reader> inner) {
  if (text::hasSuffix(name, ".zst")) return zstdDecoder(std::move(inner));
  return inner;
}

std::string rolloutParent(const std::string& path) {
  std::string name = path;
  auto file = FileReader::open(name);
  if (!file) {
    name = path + ".zst";
    file = FileReader::open(name);
  }
  if (!file) return "";
  auto in = openRollout(name, std::move(*file));
  if (!in) return "";
  const auto head = firstLine(**in, kRolloutHeadLimit);
  return head ? parentThreadId(*head) : "";
}

}  // namespace core
