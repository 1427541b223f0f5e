// Zstandard streams (RFC 8878): a streaming decoder over any Reader and a streaming encoder
// onto any Writer, both for streams of one or more frames.
#pragma once

#include <zstd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/io.h"

namespace core {

class ZstdDecoder final : public Reader {
 public:
  // A decoder of the frames read from inner. A frame that needs a window larger than
  // 2^kZstdWindowLog bytes (limits.h) fails the read that meets it, so a small stream cannot
  // make the decoder take gigabytes. Fails only when the decoder cannot be set up.
  static Result<std::unique_ptr<ZstdDecoder>> open(std::unique_ptr<Reader> inner);
  ~ZstdDecoder() override;
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  // Decoded bytes; 0 at the end of the last frame (and for an empty input). A stream that ends
  // inside a frame, or holds anything but frames, fails the read that reaches that point.
  Result<std::size_t> read(char* buf, std::size_t n) override;
  // True when the bytes of the last read ended a frame.
  bool frameEnded() const { return hint_ == 0; }

 private:
  ZstdDecoder(ZSTD_DCtx* ctx, std::unique_ptr<Reader> inner);

  ZSTD_DCtx* ctx_;
  std::unique_ptr<Reader> inner_;
  std::string in_;
  ZSTD_inBuffer input_{nullptr, 0, 0};
  std::size_t hint_ = 1;  // what the decoder last asked for; 0 between frames
  bool eof_ = false;
  bool sawInput_ = false;
};

// Compresses what is written to it, with the library's default settings, onto out (which
// must outlive it). Nothing is complete before close().
class ZstdEncoder final : public Writer {
 public:
  // Fails only when the encoder cannot be set up.
  static Result<std::unique_ptr<ZstdEncoder>> open(Writer& out);
  ~ZstdEncoder() override;
  ZstdEncoder(const ZstdEncoder&) = delete;
  ZstdEncoder& operator=(const ZstdEncoder&) = delete;

  // The error of out, or of the encoder.
  Status write(std::string_view data) override;
  // Ends the current frame when it holds anything; the next write starts a new frame.
  Status endFrame();
  // Ends the last frame; a stream that got no byte at all becomes one empty frame.
  Status close();

 private:
  ZstdEncoder(ZSTD_CCtx* ctx, Writer& out);
  Status run(ZSTD_inBuffer& in, ZSTD_EndDirective mode);

  ZSTD_CCtx* ctx_;
  Writer& out_;
  std::string buf_;
  bool open_ = false;    // the current frame has input
  bool framed_ = false;  // at least one frame was ended
};

}  // namespace core
