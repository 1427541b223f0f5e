// How much of an input this program takes in: packs come from anywhere, and the stores hold
// what other programs wrote. Each bound is far above anything real and low enough that a small
// crafted input cannot cost gigabytes of memory or the stack.
#pragma once

#include <cstddef>

namespace core {

// Nesting of arrays and objects in any JSON value read: real documents and transcript lines
// nest a few dozen levels; the parser and every walker over a value recurse per level.
inline constexpr std::size_t kJsonDepthLimit = 512;

// A pack's manifest, read whole: a few hundred bytes per conversation it places.
inline constexpr std::size_t kManifestLimit = 8 << 20;

// A Claude desktop record (pack entry or file of the store), read whole: a few hundred bytes.
inline constexpr std::size_t kDesktopRecordLimit = 1 << 20;

// Any other JSON document read whole from a store or a target folder: the Codex app's global
// state, Claude settings and configuration, the map file of a target.
inline constexpr std::size_t kStoreDocumentLimit = 64 << 20;

// Zstandard frames, of packs and of stores alike, are decoded with windows up to 2^27 bytes
// (128 MiB): a frame asking for more is refused rather than given the memory.
inline constexpr int kZstdWindowLog = 27;

}  // namespace core
