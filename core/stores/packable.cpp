#include "core/stores/packable.h"

#include <iterator>

#include "core/base/text.h"
#include "core/base/walk.h"

namespace core {

// The scan records a link with its own size, so reading through it would cut what it names
// short; a pipe would block the reader; a name that is not UTF-8 or holds a "\" is no entry name.
void dropUnpackable(FileMap& files) {
  for (auto it = files.begin(); it != files.end();) {
    const auto info = statEntry(it->second.abs);
    const bool regular = !info || info->type == EntryType::file;
    const bool nameable = text::isValidUtf8(it->first) && it->first.find('\\') == std::string::npos;
    it = regular && nameable ? std::next(it) : files.erase(it);
  }
}

}  // namespace core
