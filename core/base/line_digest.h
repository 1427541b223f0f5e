// Lines by their SHA-256 digests, for comparing copies of a transcript without holding them: a
// line is what lies before its line feed; a last line without one equals the same line with one.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/io.h"

struct evp_md_ctx_st;

namespace core {

using lineDigest = std::array<unsigned char, 32>;

// The SHA-256 digest of one line, fed in pieces.
class lineHash {
 public:
  lineHash();
  ~lineHash();
  lineHash(const lineHash&) = delete;
  lineHash& operator=(const lineHash&) = delete;

  void add(std::string_view bytes);
  // The digest of what was added since the last call, and a fresh start.
  lineDigest take();

 private:
  evp_md_ctx_st* ctx_;
};

// Splits what is written into lines and hands each line's digest to take, whose error stops
// the writing. The canceled error is checked at every piece written.
class lineDigestWriter final : public Writer {
 public:
  using takeFn = std::function<Status(const lineDigest&)>;
  lineDigestWriter(takeFn take, const CancelToken* cancel) : take_(std::move(take)), cancel_(cancel) {}

  Status write(std::string_view data) override;
  // Takes a last line without its line feed.
  Status finish();

 private:
  Status endLine();

  takeFn take_;
  const CancelToken* cancel_;
  lineHash line_;
  bool pending_ = false;  // bytes of a line without its line feed yet
};

}  // namespace core
