// Access for everyone below the allowed folders (see GrantExecutor.h).
#include "tools/serviced/GrantExecutor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/serviced/SafetyChecks.h"

namespace TrovServiced {

namespace {

constexpr int kMaxDepth = 64;

// Changes the mode of an object open as O_PATH (fchmod refuses those): through its
// /proc/self/fd link, which names exactly the open object.
bool ChmodOpen(int fd, mode_t mode) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return chmod(link.c_str(), mode) == 0;
}

// Grants the folder open as dirFd (O_RDONLY|O_DIRECTORY) and everything below it.
std::string GrantFolder(int dirFd, const std::string& shown, int depth) {
    if (depth > kMaxDepth)
        return shown + ": folders nested too deep";
    struct stat st;
    if (fstat(dirFd, &st) != 0 || fchmod(dirFd, CGrantExecutor::GrantedMode(st.st_mode)) != 0)
        return shown + ": " + std::strerror(errno);
    const int listFd = dup(dirFd);
    DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (d == nullptr) {
        if (listFd >= 0)
            close(listFd);
        return shown + ": cannot list";
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) {
        struct stat es;
        if (fstatat(dirFd, name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone
        const std::string sub = shown + "/" + name;
        if (S_ISDIR(es.st_mode)) {
            const int fd =
                openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return sub + ": " + std::strerror(errno);
            std::string err = GrantFolder(fd, sub, depth + 1);
            close(fd);
            if (!err.empty())
                return err;
        } else if (S_ISREG(es.st_mode)) {
            const int fd = openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return sub + ": " + std::strerror(errno);
            struct stat fs;
            const bool ok = fstat(fd, &fs) == 0 && S_ISREG(fs.st_mode) &&
                            ChmodOpen(fd, CGrantExecutor::GrantedMode(fs.st_mode));
            close(fd);
            if (!ok)
                return sub + ": cannot change its mode";
        }
        // Links, devices, pipes and sockets are left as they are.
    }
    return {};
}

}  // namespace

CGrantExecutor::CGrantExecutor(bool dryRun, const ServicedConfig& config)
    : CRecordExecutor(dryRun), m_config(config) {}

mode_t CGrantExecutor::GrantedMode(mode_t mode) {
    mode_t m = (mode & 07777) | 0666;
    if (S_ISDIR(mode) || (mode & 0111) != 0)
        m |= 0111;
    if (!S_ISDIR(mode))
        m &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return m;
}

ExecOutcome CGrantExecutor::Carry(const TrovApp::ServiceRecord& r) {
    if (r.kind != TrovApp::ServiceRecordKind::GrantEveryone)
        return ExecOutcome::Refused("not a grant record");
    if (r.account != TrovApp::kEveryoneAccount)
        return ExecOutcome::Refused("account \"" + r.account + "\" is not \"everyone\"");
    std::vector<std::string> roots = m_config.programFolders;
    if (!m_config.mountRoot.empty())
        roots.push_back(m_config.mountRoot);
    if (roots.empty())
        return ExecOutcome::Refused("no program folders or mount root configured");
    std::string resolved;
    std::string err = ResolveBelow(r.path, roots, true, resolved);
    if (!err.empty())
        return ExecOutcome::Refused(err);
    int fd = -1;
    err = OpenResolved(resolved, false, fd);
    if (!err.empty())
        return ExecOutcome::Refused(err);
    const std::string text = "grant everyone read, write and delete on " + resolved;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return ExecOutcome::Failed(text + ": " + std::strerror(errno));
    }
    if (DryRun()) {
        close(fd);
        return ExecOutcome::WouldDo(text);
    }
    if (S_ISDIR(st.st_mode)) {
        const int dirFd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (dirFd < 0)
            return ExecOutcome::Failed(text + ": " + std::strerror(errno));
        err = GrantFolder(dirFd, resolved, 0);
        close(dirFd);
    } else if (S_ISREG(st.st_mode)) {
        if (!ChmodOpen(fd, GrantedMode(st.st_mode)))
            err = std::strerror(errno);
        close(fd);
    } else {
        close(fd);
        return ExecOutcome::Refused(resolved + " is neither a file nor a folder");
    }
    if (!err.empty())
        return ExecOutcome::Failed(text + ": " + err);
    return ExecOutcome::Done(text);
}

}  // namespace TrovServiced
