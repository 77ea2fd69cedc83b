// TrovCore::CChatMsgManager (see ChatMsgManager.h). A day file has no root element: every
// message is a top-level "cm" element with the attributes "from_id", "from_name", "to_id",
// "to_name", "dt" and "text", in that order. Each message reads the day's file, appends and
// writes it back whole by atomic replacement (file and folder synced before AddMsg returns 1),
// all under the store's lock.
#include "core/store/ChatMsgManager.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <pugixml.hpp>

#include "core/context/CoreContext.h"
#include "core/store/StoreFile.h"
#include "util/config/Timing.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"

namespace TrovCore {

namespace {

constexpr const char* kMsgElement = "cm";
constexpr const char* kRenamedSuffix = "_renamed";

// Creates the chat folder and makes its entry durable in the parent folder, so that the day
// files synced into it later cannot be lost with the folder itself.
bool MakeChatFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0) {
        TROV_LOG_ERROR("chat folder \"%s\" not created (%s)", path.c_str(),
                       TrovUtil::Fs::ErrnoText(errno).c_str());
        return false;
    }
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
            TROV_LOG_ERROR("fsync of \"%s\" failed (%s)", parent.c_str(),
                           TrovUtil::Fs::ErrnoText(errno).c_str());
        close(fd);
    }
    return true;
}

}  // namespace

CChatMsgManager& CChatMsgManager::Instance() {
    return CCoreContext::Current().ChatMessages();
}

void CChatMsgManager::SetClock(Clock clock) {
    std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
    m_clock = std::move(clock);
}

int CChatMsgManager::Initialize(const std::string& folder) {
    std::string path = folder;
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    {
        // Start-up runs this before any message can arrive; the lock only keeps a late
        // AddMsg from reading the text while it changes.
        std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
        m_strFolder = path;
    }

    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (!MakeChatFolder(path))
            return 0;
    } else if (!S_ISDIR(st.st_mode)) {
        std::string aside;
        if (!StoreFile::MoveAside(path, kRenamedSuffix, aside))
            return 0;
        TROV_LOG_ERROR("a file stood where the chat folder goes; kept as \"%s\"", aside.c_str());
        if (!MakeChatFolder(path))
            return 0;
    }
    const uint32_t code = TrovUtil::Fs::SetHidden(path, true);
    if (code != 0) {
        TROV_LOG_ERROR("chat folder \"%s\" not hidden (%s)", path.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
    }
    return 1;
}

std::string CChatMsgManager::DayFilePath(std::chrono::system_clock::time_point when) const {
    const time_t t = std::chrono::system_clock::to_time_t(when);
    struct tm local {};
    localtime_r(&t, &local);
    char name[32];
    snprintf(name, sizeof(name), "%04d%02d%02d.xml", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday);
    return m_strFolder + "/" + name;
}

int CChatMsgManager::AddMsg(const CChatMsg& msg) {
    std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
    if (m_strFolder.empty()) {
        TROV_LOG_ERROR("chat message not recorded: the store is not initialised");
        return 0;
    }
    const auto now = m_clock ? m_clock() : std::chrono::system_clock::now();
    const std::string path = DayFilePath(now);

    pugi::xml_document doc;
    switch (StoreFile::Load(path, doc)) {
        case StoreFile::LoadResult::Ok:
        case StoreFile::LoadResult::NotFound:
        case StoreFile::LoadResult::Empty:
            break;
        case StoreFile::LoadResult::OutOfMemory:
            TROV_LOG_ERROR("chat message not recorded: out of memory reading \"%s\"", path.c_str());
            return 0;
        default: {
            std::string aside;
            if (!StoreFile::MoveAside(path, StoreFile::kReadErrorSuffix, aside))
                return 0;
            TROV_LOG_ERROR("chat day file \"%s\" is damaged; kept as \"%s\"", path.c_str(),
                           aside.c_str());
            doc.reset();
            break;
        }
    }

    pugi::xml_node cm = doc.append_child(kMsgElement);
    const std::pair<const char*, const std::string*> attrs[] = {
        {"from_id", &msg.m_strFromID}, {"from_name", &msg.m_strFromName}, {"to_id", &msg.m_strToID},
        {"to_name", &msg.m_strToName}, {"dt", &msg.m_strDateTime},        {"text", &msg.m_strText}};
    for (const auto& [name, value] : attrs) {
        if (!cm.append_attribute(name).set_value(value->c_str())) {
            TROV_LOG_ERROR("chat message not recorded: out of memory");
            return 0;
        }
    }

    for (int attempt = 1; attempt <= kSaveAttempts; ++attempt) {
        const uint32_t code = StoreFile::Save(path, doc);
        if (code == 0)
            return 1;
        TROV_LOG_ERROR("chat day file \"%s\" not saved, attempt %d (%s)", path.c_str(), attempt,
                       TrovUtil::Fs::CodeText(code).c_str());
        if (attempt < kSaveAttempts) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(TrovUtil::Timings().chatSaveRetryMs));
        }
    }
    return 0;
}

}  // namespace TrovCore
