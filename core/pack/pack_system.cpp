/*
 * Works out what kind of computer made a pack, first from the home folder the manifest recorded
 * and otherwise from the first element under "workspace/" in the entry names. It then turns that
 * answer into the path style for the pack's old paths and into a label a user can read.
 */
#include "core/pack/pack_system.h"

#include <cctype>

#include "core/base/text.h"
#include "core/base/words.h"

namespace core {

namespace {

constexpr std::string_view kWorkspace = "workspace/";

// A drive letter such as "C:" or a leading "\\" share marks a Windows path.
bool windowsPath(std::string_view p) {
  return (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) ||
         text::hasPrefix(p, "\\\\");
}

}  // namespace

std::string packSystem(std::string_view home, const std::vector<ZipEntry>& entries) {
  if (!home.empty()) {
    if (windowsPath(home)) return "windows";
    return home == "/Users" || text::hasPrefix(home, "/Users/") ? "macos" : "linux";
  }
  for (const ZipEntry& e : entries) {
    if (!text::hasPrefix(e.name, kWorkspace)) continue;
    const std::string_view rest = std::string_view(e.name).substr(kWorkspace.size());
    // This is the element before the next slash: for "workspace/C/a" it is "C". With no further
    // slash, find returns npos and the whole rest is taken.
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first == "_") return "posix";
    if (first.size() == 1 && std::isalpha(static_cast<unsigned char>(first[0]))) return "windows";
  }
  // No workspace entry named a drive or "_", so nothing tells.
  return "";
}

PathStyle packPathStyle(std::string_view system, const PathStyle& host) {
  if (system == "windows") return PathStyle::windows();
  if (system == "macos") return PathStyle::posix(true);
  // "linux", "posix" and "" keep the host's style.
  return host;
}

std::string_view packSystemLabel(std::string_view system) {
  if (system == "windows") return "Windows";
  if (system == "macos") return "macOS";
  if (system == "linux") return "Linux";
  if (system == "posix") return say("Linux 或 macOS");
  return "";
}

}  // namespace core
