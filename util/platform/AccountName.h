// The names of this PC's account as a new user of the program meets them: the full name from
// the user database's comment field (up to its first comma, as the desktop shows it), the
// login name, and, for a user id without an entry in the database (containers), the id's
// number, so that nothing refuses to start for want of a name.
#pragma once

#include <cstdint>
#include <string>

namespace TrovUtil {

// What the user database holds for one user id.
struct AccountEntry {
    bool found = false;  // false: the id has no entry
    std::string login;   // pw_name
    std::string gecos;   // pw_gecos: "Full Name,Room,Phone,..."
};

// The entry of a user id (getpwuid_r).
AccountEntry LookUpAccount(uint32_t uid);

// The full name of the comment field (up to the first comma, blanks trimmed); else the login
// name; else the id's number.
std::string AccountDisplayName(uint32_t uid, const AccountEntry& entry);
// The login name; else the id's number.
std::string AccountLoginName(uint32_t uid, const AccountEntry& entry);

// The same for the process's real user.
std::string CurrentAccountDisplayName();
std::string CurrentAccountLoginName();

}  // namespace TrovUtil
