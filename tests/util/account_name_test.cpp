// The names a new user starts with: the full name of the user database's comment field (up
// to its first comma), else the login name, else the id's number; and a process whose user
// id has no entry in the database (as in some containers) still gets a name.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/SkipOrFail.h"
#include "util/platform/AccountName.h"

using TrovUtil::AccountDisplayName;
using TrovUtil::AccountEntry;
using TrovUtil::AccountLoginName;

TEST(AccountNameTest, FullNameLoginNameOrNumber) {
    struct Case {
        AccountEntry entry;
        std::string display, login;
    } cases[] = {
        {{true, "ada", "Ada Lovelace,Room 1,555-1234,"}, "Ada Lovelace", "ada"},
        {{true, "ada", "  Ada Lovelace  "}, "Ada Lovelace", "ada"},
        {{true, "ada", "Zoë Åström"}, "Zoë Åström", "ada"},
        {{true, "ada", ",Room 1"}, "ada", "ada"},  // no full name before the comma
        {{true, "ada", "   "}, "ada", "ada"},
        {{true, "ada", ""}, "ada", "ada"},
        {{false, "", ""}, "4321", "4321"},  // no entry: the number
        {{true, "", ""}, "4321", "4321"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AccountDisplayName(4321, c.entry), c.display) << c.entry.gecos;
        EXPECT_EQ(AccountLoginName(4321, c.entry), c.login) << c.entry.gecos;
    }
}

TEST(AccountNameTest, TheProcessUserAsTheDatabaseHasIt) {
    const AccountEntry entry = TrovUtil::LookUpAccount(getuid());
    const struct passwd* pw = getpwuid(getuid());
    ASSERT_EQ(entry.found, pw != nullptr);
    if (pw != nullptr) {
        EXPECT_EQ(entry.login, pw->pw_name);
        EXPECT_EQ(TrovUtil::CurrentAccountLoginName(), pw->pw_name);
    }
    EXPECT_FALSE(TrovUtil::CurrentAccountDisplayName().empty());
}

// A child switched to an id that the database does not know gets the id's number.
TEST(AccountNameTest, AnIdWithoutAnEntryIsNamedByItsNumber) {
    if (geteuid() != 0)
        TROV_SKIP_OR_FAIL_IN_CI("switching to another user id needs root");
    uid_t unknown = 47811;
    while (getpwuid(unknown) != nullptr)
        ++unknown;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setresuid(unknown, unknown, unknown) != 0)
            _exit(10);
        const bool ok = TrovUtil::CurrentAccountLoginName() == std::to_string(unknown) &&
                        TrovUtil::CurrentAccountDisplayName() == std::to_string(unknown) &&
                        !TrovUtil::LookUpAccount(unknown).found;
        _exit(ok ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
