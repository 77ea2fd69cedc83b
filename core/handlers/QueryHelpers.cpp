// Entry look-up, volume choice and one-level folder reading for the query handlers.
#include "core/handlers/QueryHelpers.h"

#include "core/protocol/XmlText.h"
#include "util/fs/DirList.h"
#include "util/fs/EnumFiles.h"
#include "util/log/Logger.h"

namespace TrovCore {

namespace {

// Adapts the file walker's per-entry callback to a std::function. It holds only a reference to fn,
// so it must not outlive the ForEachFolderEntry call that makes it.
class CEntryVisitor : public TrovUtil::CEnumFiles {
public:
    explicit CEntryVisitor(const std::function<void(const TrovUtil::WIN32_FIND_DATAW&)>& fn)
        : m_fn(fn) {}
    int Handle(TrovUtil::WIN32_FIND_DATAW* entry, unsigned int) override {
        if (!IsXmlRepresentable(entry->cFileName)) {
            TROV_LOG_ERROR("%s", "entry left out of a listing: its name cannot be sent as XML");
            // A left-out entry returns the same value as a delivered one, so skipping it does not
            // change the walk itself.
            return 1;
        }
        m_fn(*entry);
        return 1;
    }

private:
    const std::function<void(const TrovUtil::WIN32_FIND_DATAW&)>& m_fn;
};

}  // namespace

bool LookUpEntry(const std::string& path, TrovUtil::WIN32_FIND_DATAW& entry) {
    if (path.empty())
        return false;
    return TrovUtil::Fs::FindDataOf(path, entry) == TrovUtil::ERROR_SUCCESS;
}

// The trailing slash lets the drive folder itself match its root. With driveRoot "/srv/drive/",
// the path "/srv/drive" becomes "/srv/drive/" and gives the root, while "/srv/drivex/a" becomes
// "/srv/drivex/a/" and is returned as it stands.
std::string VolumeOf(const std::string& path, const std::string& driveRoot) {
    if (driveRoot.empty())
        return path;
    std::string withSlash = path;
    if (withSlash.empty() || withSlash.back() != '/')
        withSlash += '/';
    if (withSlash.compare(0, driveRoot.size(), driveRoot) == 0)
        return driveRoot;
    return path;
}

std::vector<TrovUtil::WIN32_FIND_DATAW> ReadFolderEntries(const std::string& folder, int& stop) {
    std::vector<TrovUtil::WIN32_FIND_DATAW> entries;
    ForEachFolderEntry(folder, stop,
                       [&](const TrovUtil::WIN32_FIND_DATAW& e) { entries.push_back(e); });
    return entries;
}

void ForEachFolderEntry(const std::string& folder, int& stop,
                        const std::function<void(const TrovUtil::WIN32_FIND_DATAW&)>& fn) {
    CEntryVisitor visitor(fn);
    // stop is passed on by reference, so a value set while the walk runs is seen by the walk.
    visitor.Run(folder, 0, 0, stop);
}

}  // namespace TrovCore
