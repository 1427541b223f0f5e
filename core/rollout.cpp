/*
 * Opens a rollout's text, putting a streaming zstd decoder over the inner reader when the name
 * ends in ".zst". `ZstdReader` owns its decompression context and frees it on destruction. Each
 * read refills the input buffer from the inner reader only after the previous chunk has been
 * consumed, and returns as soon as any output exists.
 */
#include "core/rollout.h"

#include <zstd.h>

#include <string>

#include "core/text.h"

namespace core {

namespace {

class ZstdReader final : public Reader {
 public:
  ZstdReader(ZSTD_DCtx* ctx, std::unique_ptr<Reader> inner)
      : ctx_(ctx), inner_(std::move(inner)), in_(ZSTD_DStreamInSize(), '\0') {}
  ~ZstdReader() override { ZSTD_freeDCtx(ctx_); }

  Result<std::size_t> read(char* buf, std::size_t n) override {
    // A zero-length request returns 0 without reading or decoding anything.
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
      // An inner reader that yields nothing at all is an empty text, not an error.
      if (!sawInput_) return std::size_t{0};
      const std::size_t hint = ZSTD_decompressStream(ctx_, &out, &input_);
      if (ZSTD_isError(hint)) {
        return unexpected(Error(std::string("zstd: ") + ZSTD_getErrorName(hint), ErrorKind::invalid));
      }
      // This may be fewer than n bytes; when input was consumed without any output, the loop goes
      // round and reads more.
      if (out.pos > 0) return out.pos;
      // A `hint` of 0 means the last frame was complete.
      if (eof_ && input_.pos == input_.size) {
        // The input ended: fine between frames, a truncated stream inside one.
        if (hint != 0) return unexpected(Error("zstd: unexpected end of compressed data", ErrorKind::invalid));
        return std::size_t{0};
      }
    }
  }

 private:
  ZSTD_DCtx* ctx_;
  std::unique_ptr<Reader> inner_;
  std::string in_;
  ZSTD_inBuffer input_{nullptr, 0, 0};
  bool eof_ = false;
  bool sawInput_ = false;
};

}  // namespace

Result<std::unique_ptr<Reader>> zstdDecoder(std::unique_ptr<Reader> inner) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return unexpected(Error("zstd: cannot create decoder"));
  // With a window log of 31, a frame that needs a larger window fails to decode.
  if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, 31))) {
    // Nothing owns `ctx` yet, so it is freed here.
    ZSTD_freeDCtx(ctx);
    return unexpected(Error("zstd: cannot set the window limit"));
  }
  // From here the reader owns `ctx` and frees it in its destructor.
  return std::unique_ptr<Reader>(new ZstdReader(ctx, std::move(inner)));
}

Result<std::unique_ptr<Reader>> openRollout(std::string_view name, std::unique_ptr<Reader> inner) {
  if (text::hasSuffix(name, ".zst")) return zstdDecoder(std::move(inner));
  return inner;
}

}  // namespace core
