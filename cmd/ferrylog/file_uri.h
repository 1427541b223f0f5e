// The local path a file:// URI names, as a file dropped on the window arrives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrylog {

// "file:///a%20b/c.zip" and "file://localhost/a%20b/c.zip" -> "/a b/c.zip". Nothing for another
// scheme, another host, a broken or NUL escape, or a query or fragment.
std::optional<std::string> pathOfFileUri(std::string_view uri);

}  // namespace ferrylog
