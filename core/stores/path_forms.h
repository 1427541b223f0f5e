// The spellings one path takes inside transcript lines, for the rewriter: each spelling of an
// old path paired with the same spelling of its new path.
//
// Transcripts are JSON Lines. A path stands in a JSON string (backslashes doubled), in a JSON
// text held in such a string (escaped twice: tool-call arguments, results that print JSON),
// with "&", "<" and ">" plain (as both apps write them) or as \u escapes (as this program's
// writer does), with every character outside ASCII as a \u escape (arguments that a model or
// a tool wrote with an ASCII-only writer), and percent-encoded as the path of a file:// URI
// (event lines of Codex). A Windows path also stands with slashes.
#pragma once

#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/stores/pair_search.h"

namespace core {

// For a POSIX style that ignores case (macOS), which links /tmp, /var and /etc into /private:
// a path through /private/tmp, /private/var or /private/etc as the path around it; any other
// path as it is.
std::string outsidePrivate(const PathStyle& style, std::string_view path);

// The key under which the spellings of one folder of style are one: its foldKey; for a POSIX
// style that ignores case (macOS), the composed (NFC) path in lower case, outside /private.
std::string folderKey(const PathStyle& style, std::string_view path);

// The pairs of every spelling of from (a path of oldStyle) and to (the same place in
// newStyle), each spelling once, first met first.
//
// The spellings of the path itself: the path; for Windows, the path with the long-path prefix
// "\\?\" (a drive path) and, inside WSL, under both names of its host (\\wsl.localhost\ and
// \\wsl$\); for a POSIX style that ignores case (macOS), the path through or around /private
// for /tmp, /var and /etc, each composed and decomposed (NFC, NFD) and in lower case.
//
// The forms of each spelling: for each of the two escapings of "&", "<" and ">", the JSON
// string, the JSON string in a JSON string and, for a Windows path with a backslash, its slash
// form; then the ASCII-only forms of both escapings; then the URI path (with "file://" before
// it when it is the path itself and the new path is not).
//
// Every pair has the given end. A style that ignores case (Windows, macOS) makes every pair
// ignore the case of A to Z. Where a Windows path becomes a POSIX one, the escaped forms carry
// their separator's width as tail, so that the rest of the path takes "/" too. None when from
// is empty, or from and to are one folder of one style.
std::vector<rewritePair> pathForms(const PathStyle& oldStyle, const PathStyle& newStyle, std::string_view from,
                                   std::string_view to, pairEnd end);

}  // namespace core
