// Home, resource and temporary folders of the program.
#include "util/config/HomeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/config/BuildInfo.h"
#include "util/context/ThreadContext.h"

namespace TrovUtil {
namespace {

// Guards g_home, which SetHomeFolder writes and HomeFolder reads from any thread; g_home stays
// empty until SetHomeFolder is called.
std::mutex g_homeMutex;
std::string g_home;

std::string Env(const char* name) {
    const char* v = getenv(name);
    return v ? std::string(v) : std::string();
}

// A lone "/" is kept so the root stays a path; "a//" becomes "a".
std::string WithoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool IsDir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The first --home on the command line wins; a "--home" that is the last argument has no value and
// is skipped. XDG_DATA_HOME is used only when it is an absolute path.
std::string ResolveHomeFolder(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--home") == 0 && i + 1 < argc) return WithoutTrailingSlash(argv[i + 1]);
        if (strncmp(argv[i], "--home=", 7) == 0) return WithoutTrailingSlash(argv[i] + 7);
    }
    const std::string env = Env("QUILLORA_HOME");
    if (!env.empty()) return WithoutTrailingSlash(env);
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') data = Env("HOME") + "/.local/share";
    return WithoutTrailingSlash(data) + "/quillora";
}

void SetHomeFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(g_homeMutex);
    g_home = WithoutTrailingSlash(folder);
}

std::string HomeFolder() {
    // The thread context's own folder takes precedence, and it is trimmed here just as
    // SetHomeFolder trims the process-wide one.
    if (const std::string* own = CurrentThreadContext().home)
        return WithoutTrailingSlash(*own);
    std::lock_guard<std::mutex> guard(g_homeMutex);
    return g_home;
}

std::string MiscIniPath() { return HomeFolder() + "/Misc.ini"; }

std::string ResourceFolder() {
    const std::string env = Env("QUILLORA_RESOURCE_DIR");
    if (!env.empty()) return WithoutTrailingSlash(env);
    char exe[4096];
    // readlink does not add a terminator, so one byte of the buffer is kept back for the '\0'
    // written below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        // Cuts off the file name, leaving the executable's folder.
        dir = dir.substr(0, dir.rfind('/'));
        const std::string installed = dir + "/../share/quillora/resources";
        if (IsDir(installed)) return installed;
    }
    return QUILLORA_SOURCE_RESOURCE_DIR;
}

std::string TempFolder() {
    std::string tmp = Env("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    tmp = WithoutTrailingSlash(tmp);
    const std::string folder = tmp + "/quillora-" + std::to_string(getuid());
    // The result of mkdir is not checked because the folder may already exist; the lstat test
    // below decides whether it is used.
    mkdir(folder.c_str(), 0700);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link with this name fails the directory test.
    // The folder is accepted only if it is owned by this user and has no group or other permission
    // bits.
    if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & 077) == 0)
        return folder;
    // The fallback is made at most once per process and then reused; mkdtemp gives a unique name
    // with mode 0700.
    static std::once_flag once;
    static std::string fallback;
    std::call_once(once, [&] {
        std::string templ = tmp + "/quillora-XXXXXX";
        if (mkdtemp(templ.data())) fallback = templ;
    });
    return fallback;
}

}  // namespace TrovUtil
