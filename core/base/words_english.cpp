// The English table of the words people read (see words.h): each Chinese text as the code
// writes it, then its English. Format strings keep their "{}" in the same order.
#include "core/base/words.h"

namespace core {
namespace {

constexpr WordEntry kEnglish[] = {
    // core
    {"没有写入权限", "no permission to write"},
    // ferrylog-cli
    // the window
};

}  // namespace

std::span<const WordEntry> englishWords() { return kEnglish; }

}  // namespace core
