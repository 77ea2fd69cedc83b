// CEnumFiles and the listing members of CMisc: EnumFiles, GetFilesInFolder.
#include "util/fs/EnumFiles.h"

#include <fcntl.h>

#include <atomic>
#include <vector>

#include "util/fs/DirList.h"
#include "util/fs/FsPath.h"
#include "util/misc/Misc.h"

namespace TrovUtil {

namespace {

bool Cancelled(int& cancel) {
    // A relaxed atomic load of the shared int; it is checked before every entry.
    return std::atomic_ref<int>(cancel).load(std::memory_order_relaxed) != 0;
}

// The walk over an open folder. handle(folderWithSlash, entry, level) is
// Handle or the callback; level is the depth counter the walk raises for subfolders.
template <class HandleFn>
void Walk(Fs::FolderListing& listing, const std::string& folderWithSlash, int recursive,
          int foldersAfter, int& cancel, unsigned int& level, HandleFn& handle) {
    std::vector<std::string> names;
    // The result is ignored, so a folder that fails partway is walked with the names read before
    // the failure.
    listing.ReadNames(names, true, folderWithSlash);
    WIN32_FIND_DATAW entry;
    for (const std::string& name : names) {
        if (Cancelled(cancel)) return;
        // Fill uses the entry's own mode without following links, so a link never carries the
        // directory bit and is handled here as a file.
        if (!listing.Fill(name, entry)) continue;  // removed meanwhile
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // A handler returning false ends only this Walk call; a parent walk continues with its
            // next entry.
            if (!handle(folderWithSlash, entry, level)) return;
            continue;
        }
        // foldersAfter picks the order. For folder a holding file x, 0 gives a then a/x, and
        // nonzero gives a/x then a.
        if (!foldersAfter && !handle(folderWithSlash, entry, level)) return;
        if (recursive) {
            // The level is raised only around the subwalk, so entries inside get level + 1 while
            // the folder's own entry gets the parent's level.
            ++level;
            Fs::FolderListing sub;
            // The subfolder is opened relative to the parent's descriptor with links refused. A
            // subfolder that fails to open is skipped without a report.
            if (sub.Open(listing.fd(), name, false) == ERROR_SUCCESS) {
                Walk(sub, folderWithSlash + name + "/", recursive, foldersAfter, cancel, level,
                     handle);
            }
            --level;
        }
        if (foldersAfter && !handle(folderWithSlash, entry, level)) return;
    }
}

template <class HandleFn>
void WalkPath(const std::string& folder, int recursive, int foldersAfter, int& cancel,
              unsigned int& level, HandleFn& handle) {
    std::string withSlash = folder;
    // Callers pass only folders AcceptPath accepted, so back() is not read on an empty string. The
    // slash form is what handlers see, while the open strips one trailing slash.
    if (withSlash.back() != '/') withSlash += '/';
    Fs::FolderListing listing;
    if (listing.Open(AT_FDCWD, Fs::StripOneTrailingSlash(folder), true) != ERROR_SUCCESS) return;
    Walk(listing, withSlash, recursive, foldersAfter, cancel, level, handle);
}

}  // namespace

CEnumFiles::~CEnumFiles() = default;

int CEnumFiles::Handle(WIN32_FIND_DATAW*, unsigned int) { return 1; }

void CEnumFiles::Run(std::string folder, int recursive, int foldersAfter, int& cancel) {
    // Raised to 1 for the folder given to Run and brought back to 0 on return, even when the
    // folder is refused.
    ++level;
    if (Fs::AcceptPath(folder)) {
        auto handle = [this](const std::string&, WIN32_FIND_DATAW& e, unsigned int lv) {
            return Handle(&e, lv);
        };
        WalkPath(folder, recursive, foldersAfter, cancel, level, handle);
    }
    --level;
}

void CMisc::EnumFiles(std::string& folder, int recursive, int foldersAfter,
                      EnumCallback callback, int& cancel, unsigned& counter, void* context) {
    if (!Fs::AcceptPath(folder)) return;
    // The caller's string gets the trailing slash, even when the callback is null.
    if (folder.back() != '/') folder += '/';
    if (!callback) return;  // a null callback ends the walk at its first entry
    // This is a local depth counter. The walk never changes counter; it is only passed on to the
    // callback.
    unsigned int level = 1;
    auto handle = [&](const std::string& where, WIN32_FIND_DATAW& e, unsigned int) {
        return callback(where, &e, counter, context);
    };
    WalkPath(folder, recursive, foldersAfter, cancel, level, handle);
}

void CMisc::GetFilesInFolder(std::vector<std::string>& out, const std::string& folder,
                             const std::string& ext) {
    if (!Fs::AcceptPath(folder)) return;
    const std::string base = Fs::StripOneTrailingSlash(folder);
    Fs::FolderListing listing;
    if (listing.Open(AT_FDCWD, base, true) != ERROR_SUCCESS) return;
    std::vector<std::string> names;
    listing.ReadNames(names, true, base);
    const std::string pattern = "*." + ext;
    for (const std::string& name : names) {
        // "*." alone means "names without an extension", the wildcard rule peers expect.
        const bool match = ext.empty() ? name.find('.') == std::string::npos
                                       : Fs::WildcardMatch(pattern, name);
        if (match) out.push_back(Fs::JoinPath(base, name));
    }
}

}  // namespace TrovUtil
