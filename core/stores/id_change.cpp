/*
 * Copies text to `out` with every occurrence of `change_.from` replaced by `change_.to`, then
 * appends the tail.
 */
#include "core/stores/id_change.h"

namespace core {

Status idChangeWriter::put(std::string_view data) {
  // Empty pieces are skipped so that `last_` stays the last byte actually written.
  if (data.empty()) return {};
  last_ = data.back();
  return out_.write(data);
}

Status idChangeWriter::write(std::string_view data) {
  held_.append(data);
  std::string out;
  std::size_t pos = 0;
  // Occurrences are replaced left to right without overlapping.
  for (std::size_t at; (at = held_.find(change_.from, pos)) != std::string::npos;
       pos = at + change_.from.size()) {
    out.append(held_, pos, at - pos);
    out += change_.to;
  }
  // A mention may begin in the last bytes and end in the next piece.
  const std::size_t rest = held_.size() - pos;
  // At most `from.size()-1` bytes are held. Example: a 4-byte `from` with 10 bytes after the last
  // match writes 7 and holds 3.
  const std::size_t keep = std::min(rest, change_.from.size() - 1);
  out.append(held_, pos, rest - keep);
  held_.erase(0, held_.size() - keep);
  return put(out);
}

Status idChangeWriter::close() {
  if (Status s = put(held_); !s) return s;
  held_.clear();
  if (change_.tail.empty()) return {};
  // This puts the tail on its own line.
  if (last_ != '\n') {
    if (Status s = put("\n"); !s) return s;
  }
  return put(change_.tail);
}

}  // namespace core
