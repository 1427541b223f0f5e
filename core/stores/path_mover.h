// Home folders of the old computer and this one: finding the home part of a path, and moving
// paths from one of the old homes to this computer's home.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"

namespace core {

struct pathMover {
  PathStyle style;                    // of the old paths
  PathStyle newStyle;                 // of newHome, this computer's
  std::vector<std::string> oldHomes;  // as first met, first-seen order, distinct folders
  std::string newHome;                // this computer's home; empty when unknown

  // The path with an old home at its start (the home itself, or followed by a separator)
  // replaced by newHome, the rest's separators those of newStyle, a long-path prefix kept when
  // both styles are one; the first old home that matches wins. The path unchanged when no old
  // home matches, or when newHome is unknown.
  std::string move(std::string_view path) const;
};

// A mover from the candidates of style (empty ones, repeats of a folder already taken, and
// newHome itself left out; folders compared as style compares them) to newHome of newStyle.
pathMover newPathMover(PathStyle style, PathStyle newStyle, std::string newHome,
                       const std::vector<std::string>& candidates);

// The home-folder part at the start of a path, letter case as given; empty when there is none.
// Windows style: a drive letter, ":\Users\" (any case) and one name, after an optional "\\?\".
// POSIX style: "/home/NAME", "/Users/NAME", or "/root".
std::string guessHome(PathStyle style, std::string_view path);

}  // namespace core
