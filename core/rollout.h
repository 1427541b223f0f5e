// Codex rollouts: JSON Lines files, optionally Zstandard-compressed (name ending ".zst").
#pragma once

#include <memory>
#include <string_view>

#include "core/errors.h"
#include "core/io.h"

namespace core {

// A reader of the rollout's text: a Zstandard decoder (window up to 2 GiB) over inner when
// name ends with ".zst", inner itself otherwise.
Result<std::unique_ptr<Reader>> openRollout(std::string_view name, std::unique_ptr<Reader> inner);

// A streaming Zstandard decoder over any reader; one or more frames.
Result<std::unique_ptr<Reader>> zstdDecoder(std::unique_ptr<Reader> inner);

}  // namespace core
