// Temporary folders and file helpers for the tests.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace TrovTest {

TempDir::TempDir() {
    const char* tmp = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's with a unique
    // suffix and creates the folder.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillora-test-XXXXXX";
    char* made = mkdtemp(templ.data());
    // On failure the test is marked failed but construction goes on with an empty path, which the
    // destructor then skips.
    if (!made) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_path = made;
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    // Tests may leave read-only entries behind; give write access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped so chmod never follows one out of the tree; errors end the walk
        // through ec instead of throwing from a destructor.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // ASSERT here returns only from WriteFile, so the calling test is marked failed but carries
    // on.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void MakeDirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    ASSERT_FALSE(ec) << "cannot create " << path << ": " << ec.message();
}

}  // namespace TrovTest
