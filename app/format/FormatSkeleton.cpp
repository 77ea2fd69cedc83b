// The work folder of a disk format and the skeleton in it (see FormatSkeleton.h).
#include "app/format/FormatSkeleton.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/context/CoreContext.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "shared/Constants.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

constexpr const char* kBoxFile = "Box.xml";
constexpr const char* kBoxOrderFile = "BoxOrder.quillora";

// Gives empty text when the folder was hidden and otherwise a message naming the path and the
// code's text, the same empty-means-success convention every function here uses.
std::string MakeHidden(const std::string& path) {
    const uint32_t code = TrovUtil::Fs::SetHidden(path, true);
    if (code != 0)
        return "\"" + path + "\" not hidden (" + TrovUtil::Fs::CodeText(code) + ")";
    return {};
}

}  // namespace

// mkdtemp fills in the six X in place in pattern's own buffer and creates the folder with mode
// 0700. folder is assigned only after realpath succeeds, so the caller's string is untouched on
// every failure.
std::string MakeFormatWorkFolder(const std::string& parent, std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
        return "cannot make " + parent + ": " + ec.message();
    // A separator is added only when parent lacks a trailing one: "/home/u" and "/home/u/" both
    // give "/home/u/format-XXXXXX".
    std::string pattern =
        parent + (parent.empty() || parent.back() != '/' ? "/" : "") + "format-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return "cannot make a folder in " + parent + ": " + TrovUtil::Fs::ErrnoText(errno);
    char* resolved = realpath(pattern.c_str(), nullptr);
    if (resolved == nullptr) {
        // The folder mkdtemp just made is removed again, so a failed call leaves nothing behind.
        rmdir(pattern.c_str());
        return "cannot resolve " + pattern;
    }
    folder = resolved;
    // realpath with a null buffer allocates the result with malloc, hence free rather than delete.
    free(resolved);
    return {};
}

// The two folders are made before they are hidden, since hiding needs an existing path. mkdir
// fails on an existing entry, which a fresh work folder does not hold.
std::string BuildFormatSkeleton(const std::string& folder, const std::string& defaultBoxName) {
    const std::string base = folder + "/";
    const std::string system = base + TrovGlobal::SYSTEM_FOLDER_NAME;
    const std::string recv = base + TrovGlobal::RECV_FOLDER_NAME;
    for (const std::string& f : {system, recv})
        if (mkdir(f.c_str(), 0755) != 0)
            return "cannot make " + f + ": " + TrovUtil::Fs::ErrnoText(errno);
    for (const std::string& f : {system, recv}) {
        std::string err = MakeHidden(f);
        if (!err.empty())
            return err;
    }
    // The stores of a member context of our own, pointed at the work folder.
    TrovCore::CCoreContext context;
    // The context and its scope end when this function returns, so the stores set up below exist
    // only for this call.
    TrovCore::CCoreContextScope scope(context);
    auto& boxes = TrovCore::CBoxManager::Instance();
    if (!boxes.Initialize(system + "/" + kBoxFile, base))
        return "box store not made in " + system;
    if (!boxes.CreateBox(defaultBoxName, 1))
        return "default box \"" + defaultBoxName + "\" not made";
    auto& order = TrovCore::CBoxOrderManager::Instance();
    if (!order.Initialize(system + "/" + kBoxOrderFile))
        return "box order not made in " + system;
    order.Finish();
    return {};
}

// An empty folder is a no-op, so callers may call this when making the folder failed. A removal
// error is only logged, never returned.
void RemoveFormatWorkFolder(const std::string& folder) {
    if (folder.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
        TROV_LOG_ERROR("format folder %s not removed: %s", folder.c_str(), ec.message().c_str());
}

// "Unmounting\nFormatting\r\nWrit" gives ["Unmounting", "Formatting"]: the "\r" is stripped, the
// unfinished tail is left for a later read, and blank lines add no state.
std::vector<std::string> ParseFormatStatus(const std::string& text) {
    std::vector<std::string> states;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            break;  // a line is complete only with its end
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            states.push_back(line);
        start = nl + 1;
    }
    return states;
}

}  // namespace TrovApp
