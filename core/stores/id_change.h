// A conversation's copy written under a new id: every mention of the old id becomes the new
// one (the file names, the "sessionId" of each Claude line, the id of a Codex rollout's
// session_meta), and a last line can be added after the copy (the title a Claude fork shows).
// The text streams through; only the bytes that may begin a mention are held back.
#pragma once

#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/io.h"

namespace core {

struct textChange {
  std::string from;  // the old id; not empty
  std::string to;    // the new id
  std::string tail;  // a line written after the copy (with its line feed); may be empty
};

class idChangeWriter final : public Writer {
 public:
  idChangeWriter(Writer& out, const textChange& change) : out_(out), change_(change) {}
  // out's error.
  Status write(std::string_view data) override;
  // Writes what was held back, then the tail on a line of its own. out's error.
  Status close();

 private:
  Writer& out_;
  const textChange& change_;
  std::string held_;
  char last_ = '\n';  // the last byte given to out
  Status put(std::string_view data);
};

}  // namespace core
