// Formatting the device's volume and writing the application's skeleton onto it (see
// FormatExecutor.h).
#include "tools/serviced/FormatExecutor.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "shared/Constants.h"
#include "tools/serviced/ChildProcess.h"
#include "tools/serviced/SafetyChecks.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovServiced {

namespace {

// The status text is written here first and then renamed over the status file, so a reader never
// sees a half-written file.
constexpr const char* kStatusTemp = ".status.tmp";
constexpr const char* kHiddenList = ".hidden";
// Largest .hidden list read; a larger one makes the whole skeleton read fail.
constexpr size_t kMaxHiddenList = 64 * 1024;

// One line of text (tool output and reasons go into one status line).
std::string OneLine(std::string text) {
    // Line breaks and tabs become spaces and trailing spaces are removed, so each state takes one
    // line of the status file: "exit code 1\n" becomes "exit code 1".
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The last non-empty line of a tool's output.
std::string LastLine(const std::string& output) {
    // Walks back from the end: trailing newlines and spaces are skipped, then the text after the
    // previous newline is the line. Example: "warning\nerror: bad\n\n" gives "error: bad".
    size_t end = output.size();
    while (end > 0) {
        while (end > 0 && (output[end - 1] == '\n' || output[end - 1] == ' '))
            --end;
        const size_t start = output.rfind('\n', end == 0 ? 0 : end - 1);
        const std::string line = output.substr(start == std::string::npos ? 0 : start + 1,
                                               end - (start == std::string::npos ? 0 : start + 1));
        if (!line.empty())
            return line;
        if (start == std::string::npos)
            break;
        end = start;
    }
    return {};
}

// A name FAT can hold as a long name: UTF-8, no control characters, none of \ : * ? " < > |.
bool IsFatName(const std::string& name) {
    if (name.empty() || name.size() > 255 || !TrovUtil::IsValidUtf8(name))
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || std::strchr("\\:*?\"<>|", c) != nullptr)
            return false;
    // Names ending in a space or a dot are refused as well.
    return name.back() != ' ' && name.back() != '.';
}

// The listing goes through a duplicate of dirFd because closedir closes the descriptor fdopendir
// took, and the caller still uses dirFd. The names are sorted, so the skeleton comes out in the
// same order on every read; a folder that cannot be listed gives an empty list.
std::vector<std::string> ListNames(int dirFd) {
    std::vector<std::string> names;
    const int listFd = dup(dirFd);
    DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (d == nullptr) {
        if (listFd >= 0)
            close(listFd);
        return names;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Reads a regular file relative to its folder, at most limit bytes.
std::string ReadFileAt(int dirFd, const std::string& name, size_t limit, std::string& out) {
    // O_NOFOLLOW refuses a link as the last component and O_NONBLOCK keeps the open from waiting
    // on a FIFO; the type is then checked on the open descriptor, so it cannot change between
    // check and read.
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "cannot open without following links";
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "not a regular file";
    }
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return std::string("cannot read: ") + std::strerror(errno);
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        // Checked after each chunk, so a file of exactly limit bytes passes and one byte more
        // fails.
        if (out.size() > limit) {
            close(fd);
            return "larger than " + std::to_string(limit) + " bytes";
        }
    }
    close(fd);
    return {};
}

// Counters shared by the whole recursive read, so the entry and byte limits apply to the tree as a
// whole.
struct ReadState {
    size_t entries = 0;
    size_t bytes = 0;
};

// Reads one folder into out in sorted name order, each folder entry just before its contents, with
// paths relative to the work folder (prefix + name). Names in the folder's .hidden file, and the
// receive and system folders at the top level, are marked hidden. Returns the first problem as
// text, or empty.
std::string ReadFolder(int dirFd, const std::string& prefix, int depth, ReadState& state,
                       std::vector<SkeletonEntry>& out) {
    const std::vector<std::string> names = ListNames(dirFd);
    std::set<std::string> hidden;
    if (std::find(names.begin(), names.end(), kHiddenList) != names.end()) {
        std::string list;
        const std::string err = ReadFileAt(dirFd, kHiddenList, kMaxHiddenList, list);
        if (!err.empty())
            return prefix + kHiddenList + ": " + err;
        // Each non-empty line of .hidden is one name, and the last line may lack a newline:
        // "a\n\nb" hides "a" and "b".
        size_t start = 0;
        while (start < list.size()) {
            size_t nl = list.find('\n', start);
            if (nl == std::string::npos)
                nl = list.size();
            if (nl > start)
                hidden.insert(list.substr(start, nl - start));
            start = nl + 1;
        }
    }
    for (const std::string& name : names) {
        // Names starting with a dot are never copied, which leaves out .hidden and the status temp
        // file; at the top level the status file is skipped too.
        if (name[0] == '.' || (depth == 0 && name == CFormatExecutor::kStatusFile))
            continue;
        const std::string shown = prefix + name;
        if (!IsFatName(name))
            return "\"" + shown + "\": not a name a FAT file system can hold";
        if (++state.entries > CFormatExecutor::kMaxEntries)
            return "more than " + std::to_string(CFormatExecutor::kMaxEntries) + " entries";
        struct stat st;
        // AT_SYMLINK_NOFOLLOW shows a link as a link, so it reaches the last branch and is
        // refused.
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return "\"" + shown + "\": gone while it was read";
        SkeletonEntry e;
        e.path = shown;
        e.hidden =
            hidden.count(name) != 0 || (depth == 0 && (name == TrovGlobal::RECV_FOLDER_NAME ||
                                                       name == TrovGlobal::SYSTEM_FOLDER_NAME));
        if (S_ISDIR(st.st_mode)) {
            // The work folder has depth 0; a folder at depth kMaxDepth - 1 is refused because its
            // contents would sit at kMaxDepth.
            if (depth + 1 >= CFormatExecutor::kMaxDepth)
                return "\"" + shown + "\": folders nested too deep";
            e.folder = true;
            out.push_back(e);
            // The subfolder is opened through dirFd without following links, so a folder replaced
            // by a link after fstatat is not entered.
            const int fd =
                openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return "\"" + shown + "\": cannot open without following links";
            const std::string err = ReadFolder(fd, shown + "/", depth + 1, state, out);
            close(fd);
            if (!err.empty())
                return err;
        } else if (S_ISREG(st.st_mode)) {
            const std::string err =
                ReadFileAt(dirFd, name, CFormatExecutor::kMaxFileBytes, e.content);
            if (!err.empty())
                return "\"" + shown + "\": " + err;
            state.bytes += e.content.size();
            // Checked after adding, so the total may equal kMaxTotalBytes but not exceed it.
            if (state.bytes > CFormatExecutor::kMaxTotalBytes)
                return "more than " + std::to_string(CFormatExecutor::kMaxTotalBytes) +
                       " bytes in all";
            out.push_back(std::move(e));
        } else {
            return "\"" + shown + "\" is neither a file nor a folder";
        }
    }
    return {};
}

}  // namespace

// One format's state, made by Carry and shared with the worker thread through a shared_ptr; dirFd
// is closed when the last owner lets go.
struct CFormatExecutor::Plan {
    std::string device;
    dev_t rdev = 0;
    int dirFd = -1;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string work;
    std::vector<SkeletonEntry> entries;
    std::string label;
    std::string fsck, mmd, mcopy, mattrib;  // empty when not installed
    std::vector<std::string> lines;  // the states so far

    ~Plan() {
        if (dirFd >= 0)
            close(dirFd);
    }

    // Adds the state and replaces the status file with every state so far: a new file made
    // exclusively (no link or file of the sender's is written through), owned by the
    // folder's owner, renamed over the old one.
    bool Status(const std::string& state) {
        lines.push_back(OneLine(state));
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        // A temp file left by an earlier failed write is removed first, because O_EXCL would
        // refuse to create over it.
        unlinkat(dirFd, kStatusTemp, 0);
        const int fd =
            openat(dirFd, kStatusTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            TROV_LOG_ERROR("format of %s: status file not written in %s: %s", device.c_str(),
                           work.c_str(), std::strerror(errno));
            return false;
        }
        // The file gets the work folder's owner and group read by Carry.
        bool ok = fchown(fd, uid, gid) == 0;
        size_t done = 0;
        while (ok && done < text.size()) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += static_cast<size_t>(n);
        }
        // close is checked too, since a write error may only show there; the rename runs only when
        // every step before it worked.
        ok = close(fd) == 0 && ok;
        ok = ok && renameat(dirFd, kStatusTemp, dirFd, kStatusFile) == 0;
        if (!ok) {
            unlinkat(dirFd, kStatusTemp, 0);
            TROV_LOG_ERROR("format of %s: status \"%s\" not written in %s", device.c_str(),
                           lines.back().c_str(), work.c_str());
        }
        return ok;
    }
};

CFormatExecutor::CFormatExecutor(bool dryRun, const ServicedConfig& config,
                                 CDiskExecutor& disks)
    : CRecordExecutor(dryRun), m_config(config), m_disks(disks) {}

CFormatExecutor::~CFormatExecutor() {
    WaitIdle();
}

// The thread is taken out under the lock but joined outside it, because Run's finish takes m_lock
// and would wait forever on a joiner holding it.
void CFormatExecutor::WaitIdle() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(m_lock);
        t = std::move(m_thread);
    }
    if (t.joinable())
        t.join();
}

// Upper-cases and drops trailing spaces; a label over 11 bytes is cut at the last space at or
// before index 11, or at 11 bytes when there is none. Example: "my long label" becomes "MY LONG
// LABEL" (13 bytes), the space at 7 is found and "MY LONG" is kept.
std::string CFormatExecutor::FatLabel(const std::string& label) {
    std::string up;
    for (unsigned char c : label)
        up += static_cast<char>(std::toupper(c));
    while (!up.empty() && up.back() == ' ')
        up.pop_back();
    if (up.size() <= 11)
        return up;
    const size_t space = up.rfind(' ', 11);
    std::string cut = up.substr(0, space != std::string::npos && space > 0 ? space : 11);
    while (!cut.empty() && cut.back() == ' ')
        cut.pop_back();
    return cut;
}

std::string CFormatExecutor::ReadSkeleton(int dirFd, std::vector<SkeletonEntry>& out) {
    out.clear();
    ReadState state;
    return ReadFolder(dirFd, "", 0, state, out);
}

// Checks everything that can be checked at once, writes the first state and starts Run on its own
// thread, returning Done with "(started)"; from then on the sender follows progress in the status
// file.
ExecOutcome CFormatExecutor::Carry(const TrovApp::ServiceRecord& r) {
    using TrovApp::ServiceReason;
    if (r.kind != TrovApp::ServiceRecordKind::DiskFormat)
        return ExecOutcome::Refused("not a format record");
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_bRunning)
            return ExecOutcome::Refused("a format is already running");
    }
    auto plan = std::make_shared<Plan>();
    if (r.path.empty() || r.path[0] != '/')
        return ExecOutcome::Refused("work folder: not an absolute path: \"" + r.path + "\"");
    if (char* resolved = realpath(r.path.c_str(), nullptr)) {
        plan->work = resolved;
        free(resolved);
    } else {
        return ExecOutcome::Refused("work folder: path does not exist: \"" + r.path + "\"");
    }
    std::string err;
    // Requiring the path to equal its resolved form refuses any link or ".." inside it.
    if (plan->work != r.path)
        return ExecOutcome::Refused("work folder: \"" + r.path +
                                    "\" is not its own resolved path (" + plan->work + ")");
    int pathFd = -1;
    err = OpenResolved(plan->work, true, pathFd);
    if (!err.empty())
        return ExecOutcome::Refused("work folder: " + err);
    // Later work in the folder goes through this descriptor, not through the path.
    plan->dirFd = openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(pathFd);
    struct stat st;
    if (plan->dirFd < 0 || fstat(plan->dirFd, &st) != 0)
        return ExecOutcome::Failed("cannot open the work folder " + plan->work);
    // Only a folder owned by the daemon's own user is accepted; its uid and gid later own the
    // status file.
    if (st.st_uid != geteuid())
        return ExecOutcome::Refused("work folder: " + plan->work + " is not this user's");
    plan->uid = st.st_uid;
    plan->gid = st.st_gid;

    // From here on the sender hears every outcome through the status file.
    auto refuse = [&](const std::string& why, ServiceReason reason) {
        plan->Status("failed " + why);
        return ExecOutcome::Refused(why, reason);
    };
    err = CheckDeviceVolume(r.disk, m_config.sysfsRoot, plan->device, plan->rdev,
                            !m_config.testDeviceNodes);
    if (!err.empty())
        return refuse(err, ServiceReason::NotDeviceDisk);
    err = ReadSkeleton(plan->dirFd, plan->entries);
    if (!err.empty())
        return refuse("work folder: " + err, ServiceReason::Other);
    // A tool that is not found stays an empty string, and Run then uses the disk service for that
    // step instead.
    for (auto [tool, name] : {std::pair{&plan->fsck, "fsck.fat"}, std::pair{&plan->mmd, "mmd"},
                              std::pair{&plan->mcopy, "mcopy"},
                              std::pair{&plan->mattrib, "mattrib"}})
        *tool = FindTool(name);
    plan->label = FatLabel(kVolumeLabel);
    const std::string text = "format " + plan->device + " as vfat (label " + plan->label +
                             ") and write " + std::to_string(plan->entries.size()) +
                             " entries from " + plan->work;
    if (DryRun()) {
        // A dry run still writes a final state, so a sender waiting on the status file sees an
        // end.
        plan->Status("failed dry-run");
        return ExecOutcome::WouldDo(text);
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (m_thread.joinable())
        m_thread.join();  // the last format has ended (m_bRunning was false)
    // The first state is written before the thread starts; if it cannot be written, nothing is
    // started.
    if (!plan->Status("unmounting"))
        return ExecOutcome::Failed(text + ": the status file cannot be written");
    m_bRunning = true;
    // The lambda holds its own copy of plan, so the plan lives until Run ends even though Carry
    // returns.
    m_thread = std::thread([this, plan] { Run(plan); });
    return ExecOutcome::Done(text + " (started)");
}

// The skeleton on the volume mounted through the disk service: written as this user, the
// hidden attribute set with the FAT attribute ioctl, then unmounted again.
bool CFormatExecutor::WriteMounted(Plan& plan, CUDisksClient& disks, const std::string& object,
                                   std::string& why) {
    // Mounts through the service, writes the entries in their read order (each folder before its
    // contents), sets the hidden bit through the FAT ioctls, flushes and then unmounts, also after
    // a write error.
    std::string point;
    UDisksAnswer a = disks.Mount(object, m_config.mountOptions, point);
    if (!a.ok()) {
        why = a.text;
        return false;
    }
    const int root = open(point.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = root >= 0;
    if (!ok)
        why = "cannot open " + point;
    for (size_t i = 0; ok && i < plan.entries.size(); ++i) {
        const SkeletonEntry& e = plan.entries[i];
        int fd = -1;
        if (e.folder) {
            ok = mkdirat(root, e.path.c_str(), 0755) == 0;
            if (ok && e.hidden)
                fd = openat(root, e.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } else {
            fd = openat(root, e.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644);
            ok = fd >= 0 && write(fd, e.content.data(), e.content.size()) ==
                                static_cast<ssize_t>(e.content.size());
        }
        if (ok && e.hidden) {
            uint32_t attrs = 0;
            // The current attributes are read first and ATTR_HIDDEN is added, so the other
            // attribute bits stay as they are.
            ok = fd >= 0 && ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attrs) == 0;
            attrs |= ATTR_HIDDEN;
            ok = ok && ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attrs) == 0;
        }
        if (fd >= 0)
            ok = close(fd) == 0 && ok;
        if (!ok)
            why = "cannot write " + e.path + " onto " + point + ": " + std::strerror(errno);
    }
    if (root >= 0) {
        // syncfs flushes the volume's data before it is unmounted.
        syncfs(root);
        close(root);
    }
    a = disks.Unmount(object);
    // An unmount failure is reported only when writing worked, so why keeps the first cause.
    if (ok && !a.ok()) {
        why = a.text;
        ok = false;
    }
    return ok;
}

// Runs on the worker thread: unmounts the volume if mounted, formats it as vfat, writes the
// skeleton, then checks it, writing a state before each step. Writing goes through mtools on the
// device node when possible, otherwise through a mount by the service.
void CFormatExecutor::Run(std::shared_ptr<Plan> plan) {
    const char* dev = plan->device.c_str();
    // Writes the final state and clears m_bRunning; every exit of Run goes through it, directly or
    // through failed, so a new format can start afterwards.
    auto finish = [&](const std::string& state) {
        if (state == "done")
            TROV_LOG_INFO("format of %s: done", dev);
        else
            TROV_LOG_ERROR("format of %s: %s", dev, state.c_str());
        plan->Status(state);
        std::lock_guard<std::mutex> g(m_lock);
        m_bRunning = false;
    };
    // LC_ALL here replaces the fixed LC_ALL=C of the child's environment, giving mtools a UTF-8
    // locale.
    const std::vector<std::string> mtoolsEnv = {"MTOOLS_SKIP_CHECK=1", "LC_ALL=C.UTF-8"};
    auto run = [&](const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::string& why) {
        std::string output, error;
        const int code = RunProgramCaptured(argv, env, output, error);
        if (code == 0)
            return true;
        // Example: "/usr/bin/mcopy" exiting with 1 and output "disk full\n" gives "mcopy: exit
        // code 1 (disk full)".
        why = argv[0].substr(argv[0].rfind('/') + 1) + ": " +
              (code < 0 ? error : "exit code " + std::to_string(code)) +
              (LastLine(output).empty() ? "" : " (" + LastLine(output) + ")");
        return false;
    };
    auto failed = [&](const UDisksAnswer& a) {
        // A busy disk ends with the state "in-use" rather than a "failed ..." line.
        if (a.kind == UDisksAnswer::Kind::Busy)
            return finish("in-use");
        finish(std::string("failed ") +
               (a.kind == UDisksAnswer::Kind::NotAuthorized    ? "not authorized: "
                : a.kind == UDisksAnswer::Kind::ServiceMissing ? "no disk service: "
                                                               : "") +
               a.text);
    };

    ExecOutcome failure;
    CUDisksClient* disks = m_disks.Disks(failure);
    if (disks == nullptr)
        return finish("failed no disk service: " + failure.text);
    std::string object;
    UDisksAnswer a = disks->BlockObject(plan->device, object);
    if (!a.ok())
        return failed(a);
    std::vector<std::string> points;
    a = disks->MountPoints(object, points);
    if (a.ok() && !points.empty())
        a = disks->Unmount(object);
    if (!a.ok())
        return failed(a);

    plan->Status("formatting");
    a = disks->Format(object, "vfat", plan->label);
    if (!a.ok())
        return failed(a);

    plan->Status("writing");
    std::string why;
    // Direct writing needs read and write access to the device node and all three mtools;
    // otherwise the volume is mounted through the service.
    const bool direct = access(dev, R_OK | W_OK) == 0 && !plan->mmd.empty() &&
                        !plan->mcopy.empty() && !plan->mattrib.empty();
    bool ok = true;
    if (direct) {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used only when absolute; mkdtemp fills in the XXXXXX in place, so stage then
        // holds the folder's real name.
        std::string stage = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                            "/quillora-format.XXXXXX";
        if (mkdtemp(stage.data()) == nullptr)
            return finish("failed cannot make a staging folder");
        for (size_t i = 0; ok && i < plan->entries.size(); ++i) {
            const SkeletonEntry& e = plan->entries[i];
            const std::string target = "::/" + e.path;
            if (e.folder) {
                ok = run({plan->mmd, "-i", plan->device, target}, mtoolsEnv, why);
                continue;
            }
            // Each file is staged under its index, copied to "::/path" on the device with mcopy
            // and unlinked right away.
            const std::string file = stage + "/" + std::to_string(i);
            const int fd =
                open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            ok = fd >= 0 && write(fd, e.content.data(), e.content.size()) ==
                                static_cast<ssize_t>(e.content.size());
            if (fd >= 0)
                ok = close(fd) == 0 && ok;
            if (!ok)
                why = "cannot stage " + e.path;
            ok = ok && run({plan->mcopy, "-i", plan->device, file, target}, mtoolsEnv, why);
            unlink(file.c_str());
        }
        // Hidden bits are set only after all entries have been written.
        for (size_t i = 0; ok && i < plan->entries.size(); ++i)
            if (plan->entries[i].hidden)
                ok = run({plan->mattrib, "-i", plan->device, "+h", "::/" + plan->entries[i].path},
                         mtoolsEnv, why);
        // Each staged file was unlinked, so the staging folder is empty here and rmdir can remove
        // it.
        rmdir(stage.c_str());
    } else {
        ok = WriteMounted(*plan, *disks, object, why);
    }
    if (!ok)
        return finish("failed " + why);

    plan->Status("checking");
    // fsck.fat -n checks without changing anything; without read access to the node or without the
    // tool, the service's check is used.
    if (access(dev, R_OK) == 0 && !plan->fsck.empty()) {
        if (!run({plan->fsck, "-n", plan->device}, {}, why))
            return finish("failed " + why);
    } else {
        bool consistent = false;
        a = disks->Check(object, consistent);
        if (!a.ok())
            return failed(a);
        if (!consistent)
            return finish("failed the new file system is not consistent");
    }
    finish("done");
}

}  // namespace TrovServiced
