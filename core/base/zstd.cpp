#include "core/base/zstd.h"

#include "core/base/limits.h"

namespace core {

namespace {

Error zstdError(std::size_t code) {
  return Error(std::string("zstd: ") + ZSTD_getErrorName(code), ErrorKind::invalid);
}

}  // namespace

ZstdDecoder::ZstdDecoder(ZSTD_DCtx* ctx, std::unique_ptr<Reader> inner)
    : ctx_(ctx), inner_(std::move(inner)), in_(ZSTD_DStreamInSize(), '\0') {}

ZstdDecoder::~ZstdDecoder() {
  ZSTD_freeDCtx(ctx_);
}

Result<std::unique_ptr<ZstdDecoder>> ZstdDecoder::open(std::unique_ptr<Reader> inner) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return unexpected(Error("zstd: cannot create decoder"));
  if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, kZstdWindowLog))) {
    ZSTD_freeDCtx(ctx);
    return unexpected(Error("zstd: cannot set the window limit"));
  }
  return std::unique_ptr<ZstdDecoder>(new ZstdDecoder(ctx, std::move(inner)));
}

Result<std::size_t> ZstdDecoder::read(char* buf, std::size_t n) {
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
    if (ZSTD_isError(hint_)) return unexpected(zstdError(hint_));
    if (out.pos > 0) return out.pos;
    // Everything is read and the decoder had nothing left to flush: the last frame is cut.
    if (drained && hint_ != 0) {
      return unexpected(Error("zstd: unexpected end of compressed data", ErrorKind::invalid));
    }
  }
}

ZstdEncoder::ZstdEncoder(ZSTD_CCtx* ctx, Writer& out)
    : ctx_(ctx), out_(out), buf_(ZSTD_CStreamOutSize(), '\0') {}

ZstdEncoder::~ZstdEncoder() {
  ZSTD_freeCCtx(ctx_);
}

Result<std::unique_ptr<ZstdEncoder>> ZstdEncoder::open(Writer& out) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  if (!ctx) return unexpected(Error("zstd: cannot create encoder"));
  return std::unique_ptr<ZstdEncoder>(new ZstdEncoder(ctx, out));
}

Status ZstdEncoder::run(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
  for (;;) {
    ZSTD_outBuffer out{buf_.data(), buf_.size(), 0};
    const std::size_t left = ZSTD_compressStream2(ctx_, &out, &in, mode);
    if (ZSTD_isError(left)) return unexpected(zstdError(left));
    if (out.pos > 0) {
      if (Status s = out_.write(std::string_view(buf_.data(), out.pos)); !s) return s;
    }
    // Plain input is taken once it is all consumed; a frame end once nothing is left to flush.
    if (mode == ZSTD_e_continue ? in.pos == in.size : left == 0) return {};
  }
}

Status ZstdEncoder::write(std::string_view data) {
  if (data.empty()) return {};
  open_ = true;
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  return run(in, ZSTD_e_continue);
}

Status ZstdEncoder::endFrame() {
  if (!open_) return {};
  open_ = false;
  framed_ = true;
  ZSTD_inBuffer in{nullptr, 0, 0};
  return run(in, ZSTD_e_end);
}

Status ZstdEncoder::close() {
  if (!framed_) open_ = true;
  return endFrame();
}

}  // namespace core
