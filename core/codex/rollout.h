// Codex rollouts: JSON Lines files, optionally Zstandard-compressed (name ending ".zst").
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/io.h"

namespace core {

// A reader of the rollout's text: a Zstandard decoder (zstdDecoder) over inner when
// name ends with ".zst", inner itself otherwise.
Result<std::unique_ptr<Reader>> openRollout(std::string_view name, std::unique_ptr<Reader> inner);

// A streaming Zstandard decoder over any reader; one or more frames. A stream that ends
// inside a frame, holds anything but frames or asks for a window over 2^kZstdWindowLog bytes
// (limits.h) fails the read that reaches that point.
Result<std::unique_ptr<Reader>> zstdDecoder(std::unique_ptr<Reader> inner);

// How much of a rollout's first line rolloutParent looks at.
inline constexpr std::size_t kRolloutHeadLimit = 65536;

// The thread that spawned the rollout's thread, as its first line names it
// ("parent_thread_id":"<36 characters of 0-9, a-f and ->"), looking at most at the first
// kRolloutHeadLimit bytes. The file at path is tried first, then path + ".zst". Empty when
// there is none, or the rollout cannot be opened or fails before its first line is complete.
std::string rolloutParent(const std::string& path);

}  // namespace core
