// The English table of the words people read (see words.h): each Chinese text as the code
// writes it, then its English. Format strings keep their "{}" in the same order.
#include "core/base/words.h"

namespace core {
namespace {

// Each row pairs a Chinese text, as passed to say() or sayf(), with its English. The Chinese must
// match byte for byte, punctuation included, because englishTable looks it up as an exact string
// key; a text with no row is shown in Chinese. Rows that take values keep their "{}" in both
// columns, since sayf formats the English with the same arguments; an English text with more "{}"
// than values makes fmt::vformat throw. A Chinese text listed twice keeps only its first English,
// because englishTable uses emplace. The grouping comments are for readers only.
constexpr WordEntry kEnglish[] = {
    // core
    {"没有写入权限", "no permission to write"},
    // ferrylog-cli
    // the window
    {"没有权限读取这个压缩包。请先把它拷到自己的文件夹里，再导入。",
     "No permission to read this pack. Copy it into one of your own folders first, then import it."},
    {"没有权限在这个文件夹里保存压缩包。请换一个文件夹（例如「文档」或「下载」）再导出。",
     "No permission to save the pack in this folder. Export again to another folder, such as Documents or Downloads."},
    {"没有权限写入要用的文件夹。请换一个有权限写入的文件夹，再试一次。",
     "No permission to write to the folder needed. Choose a folder you can write to and try again."},
    {"这个文件夹在只读的磁盘上，存不下压缩包。请换一个文件夹再导出。",
     "This folder is on a read-only disk, so the pack cannot be saved there. Export again to another folder."},
    {"要写入的文件夹在只读的磁盘上。请换一个文件夹，再试一次。",
     "The folder to write to is on a read-only disk. Choose another folder and try again."},
    {"磁盘空间不够，压缩包没有写完。请腾出一些空间，或者存到别的磁盘上，再导出。",
     "The disk is full, so the pack was not finished. Free some space or save to another disk, then export again."},
    {"磁盘空间不够了。请腾出一些空间，再试一次。",
     "The disk is full. Free some space and try again."},
    {"有文件名或路径太长，系统不允许。请换一个路径短一些的文件夹，再试一次。",
     "A file name or path is longer than the system allows. Choose a folder with a shorter path and try again."},
    {"保存压缩包的文件夹已经不在了，可能被删掉、改了名或者所在的磁盘拔掉了。请重新导出，选一个还在的文件夹。",
     "The folder for the pack is gone: it may have been deleted or renamed, or its disk unplugged. Export again and choose a folder that exists."},
    {"找不到这个压缩包了，它可能被移走或删掉了。请重新选择压缩包。",
     "The pack cannot be found; it may have been moved or deleted. Choose the pack again."},
    {"要用的文件或文件夹不见了，可能被移走或删掉了。请确认压缩包和存放的文件夹都还在，再试一次。",
     "A file or folder that is needed is gone; it may have been moved or deleted. Check that the pack and the folder are still there, then try again."},
    {"这个文件不是有效的渡帆压缩包，或者已经损坏了。请在原来的电脑上重新导出一份。",
     "This file is not a ferrylog pack, or it is damaged. Export it again on the other computer."},
    {"没能打开选择文件的窗口。请再试一次。",
     "The window for choosing a file did not open. Please try again."},
    {"写压缩包时出了错，没有导出完。请再试一次；如果还是不行，换一个文件夹保存。",
     "Writing the pack failed, so the export did not finish. Try again; if it still fails, save to another folder."},
    {"这个压缩包读不出来，可能已经损坏了。请重新拷贝一份，再试一次。",
     "This pack cannot be read; it may be damaged. Copy it again, then try again."},
    {"读写文件时出了错，导入没有做完。请再试一次。",
     "Reading or writing a file failed, so the import did not finish. Please try again."},
    {"读写文件时出了错，撤销没有做完。请再试一次。",
     "Reading or writing a file failed, so the undo did not finish. Please try again."},
    {"聊天记录压缩包 (*.zip)",
     "Conversation packs (*.zip)"},
    {"导出到哪里？",
     "Where to export?"},
    {"选择要导入的聊天记录压缩包",
     "Choose the conversation pack to import"},
    {"选一个新文件夹，对话用到的所有文件都会放在这里",
     "Choose a new folder for every file the conversations use"},
    {"已经有一个叫「{}」的文件，没有覆盖它。请重新导出，换一个文件名，或者在对话框里直接选中这个文件来替换它。",
     "A file named “{}” already exists and was not overwritten. Export again with another name, or choose that file in the dialog to replace it."},
    {"把「{}」移到哪个文件夹里？",
     "Move “{}” into which folder?"},
    {"「{}」现在在哪里？请选它现在的文件夹",
     "Where is “{}” now? Choose the folder it is in now"},
    {"这次移动没有留下可以撤销的记录",
     "This move left no record to undo"},
    {"没有指明要撤销哪一次导入",
     "No import was named to undo"},
    {"拖进来的不是这台电脑上的文件，请用「导入」选择压缩包。",
     "What was dropped is not a file on this computer. Use Import to choose the pack."},
    {"窗口还没有准备好，无法打开对话框",
     "The window is not ready yet, so the dialog cannot open"},
    {"选中的位置不在这台电脑的磁盘上",
     "The chosen place is not on this computer's disks"},
    {"渡帆",
     "ferrylog"},
    {"这个压缩包里没有 {} 的聊天记录，没有可以导入的内容。请选一个用渡帆导出的压缩包。",
     "This pack holds no {} conversations, so there is nothing to import. Choose a pack exported with ferrylog."},
    {"这个压缩包是从 {} 导出的，请回到首页选对应的卡片。",
     "This pack was exported from {}. Go back to the home page and choose its card."},
    {"上一个任务还没完成",
     "The last task has not finished yet"},
};

}  // namespace

// The array converts to a span over all of its rows. The array has static storage, so the span and
// the string views in it stay valid for the whole run, which englishTable relies on when it keeps
// those views as map keys and values. The tests therefore check exactly the rows that say() uses.
std::span<const WordEntry> englishWords() { return kEnglish; }

}  // namespace core
