// Test fixture helpers: a temporary folder removed at the end of the test, and small
// file utilities. Tests act on these folders only.
#pragma once

#include <string>

namespace TrovTest {

class TempDir {
public:
    TempDir();  // creates $TMPDIR/quillora-test-XXXXXX
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }  // no trailing '/'
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
};

// Whole-file helpers; they abort the test on failure.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);

}  // namespace TrovTest
