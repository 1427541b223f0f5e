// The command line read into what the commands need, and what is wrong with it said in the
// program's own words rather than the argument library's.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cmd/ferrylog-cli/failure.h"

namespace cli {

// True when "--json" is among the arguments: a line that cannot be parsed still owes its
// error document to a caller that asked for JSON.
bool wantsJson(const std::vector<std::string>& args);

// The failure of a line that names no command, or one that is not among commands; nothing
// when its first argument is a known command or an option (left to the parser).
std::optional<Failure> commandNameFailure(const std::vector<std::string>& args,
                                          const std::vector<std::string>& commands);

// The usage failure for an error of the argument library.
Failure parseFailure(const CLI::ParseError& error);

// The failure for arguments the parser placed nowhere (the app and its commands collect them
// rather than refusing them in the library's words); nothing when there are none.
std::optional<Failure> leftoverFailure(const CLI::App& app);

// The failure for a --app value of command other than claude or codex, or for a missing one
// when it is required; nothing when the value is fine.
std::optional<Failure> appFailure(const std::string& command, const std::string& app, bool required);

// path joined to the current folder when it is relative; ".." and links are left as written,
// so the path names the same file the system would open.
std::string absolutePath(const std::string& path);

// The ids of the pieces given to --ids: blanks around each removed, empty pieces and repeats
// dropped, the first order kept.
std::vector<std::string> idList(const std::vector<std::string>& pieces);

}  // namespace cli
