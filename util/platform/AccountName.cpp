// The account's names from the user database, with the numeric id as the last resort.
#include "util/platform/AccountName.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace TrovUtil {

namespace {

// Blanks are space, tab, CR and LF. An all-blank string gives "".
std::string Trim(const std::string& s) {
    const char* blank = " \t\r\n";
    const size_t first = s.find_first_not_of(blank);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

}  // namespace

AccountEntry LookUpAccount(uint32_t uid) {
    AccountEntry out;
    std::vector<char> buffer(4096);
    for (;;) {
        struct passwd entry {};
        struct passwd* result = nullptr;
        const int rc = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(),
                                  &result);
        // The buffer starts at 4 KiB and doubles on each ERANGE. Once it reaches 1 MiB, a further
        // ERANGE falls to the failure return below.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // rc 0 with a null result means the id has no entry. This and every error leave found
        // false, so the name functions fall back to the id's number.
        if (rc != 0 || result == nullptr)
            return out;
        out.found = true;
        out.login = entry.pw_name != nullptr ? entry.pw_name : "";
        out.gecos = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
        return out;
    }
}

std::string AccountLoginName(uint32_t uid, const AccountEntry& entry) {
    if (entry.found && !entry.login.empty())
        return entry.login;
    return std::to_string(uid);
}

std::string AccountDisplayName(uint32_t uid, const AccountEntry& entry) {
    if (entry.found) {
        // Without a comma, find gives npos and the whole field is used: " Ann Lee ,Room 1" gives
        // "Ann Lee". An empty or blank name falls back to the login name.
        const std::string full = Trim(entry.gecos.substr(0, entry.gecos.find(',')));
        if (!full.empty())
            return full;
    }
    return AccountLoginName(uid, entry);
}

std::string CurrentAccountDisplayName() {
    const uint32_t uid = static_cast<uint32_t>(getuid());
    return AccountDisplayName(uid, LookUpAccount(uid));
}

std::string CurrentAccountLoginName() {
    const uint32_t uid = static_cast<uint32_t>(getuid());
    return AccountLoginName(uid, LookUpAccount(uid));
}

}  // namespace TrovUtil
