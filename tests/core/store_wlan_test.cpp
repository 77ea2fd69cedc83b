// The Wi-Fi connection store: exact file bytes, owner-only access from creation on, SSID
// lookup, damaged files kept aside, the hidden attribute, an interrupted save, and pass
// phrases kept out of the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/store/WLanConnInfoManager.h"
#include "tests/support/TempDir.h"
#include "util/fs/AtomicFile.h"
#include "util/fs/FileAttributes.h"
#include "util/log/Logger.h"
#include "util/misc/WinTypes.h"

using TrovCore::CWLanConnInfo;
using TrovCore::CWLanConnInfoManager;

namespace {

// The exact bytes of a store file with no entries; the tests compare whole files against it.
constexpr const char* kDecl = "<?xml version=\"1.0\"?>\n";

// The store is one shared instance, so each test first calls Initialize with its own path before
// using it.
CWLanConnInfoManager& Store() {
    return CWLanConnInfoManager::Instance();
}

CWLanConnInfo Info(const std::string& ssid, const std::string& password) {
    CWLanConnInfo i;
    i.SetSSID(ssid);
    i.SetPassword(password);
    return i;
}

// Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so any
// extra bit fails a comparison with 0600. A failed stat is reported by EXPECT_EQ and then yields
// 0.
mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class WLanStoreTest : public ::testing::Test {
protected:
    TrovTest::TempDir dir;
    // Each test gets a fresh temporary folder, so the store file does not exist until Initialize
    // or the test writes it.
    std::string path = dir / "WLanConnInfo.xml";
};

TEST_F(WLanStoreTest, NewFileHoldsTheDeclarationOnlyAndIsOwnerOnly) {
    ASSERT_EQ(Store().Initialize(path), 1);
    EXPECT_EQ(TrovTest::ReadFile(path), kDecl);
    EXPECT_EQ(Mode(path), 0600u);
    ASSERT_EQ(Store().Initialize(path), 1);  // an empty store loads again as it is
    EXPECT_TRUE(Store().GetMovedAsidePath().empty());
}

TEST_F(WLanStoreTest, AddUpdateAndCaseSensitiveLookup) {
    ASSERT_EQ(Store().Initialize(path), 1);
    ASSERT_EQ(Store().AddOrUpdateInfo(Info("Home", "pw1")), 1);
    ASSERT_EQ(Store().AddOrUpdateInfo(Info("Cafe & \"Co\"", "p<2>")), 1);
    // Adding "Home" again replaces its password in place: the file keeps insertion order, with
    // Home first and pw3. In the expected text &, " and < are escaped but > is not.
    ASSERT_EQ(Store().AddOrUpdateInfo(Info("Home", "pw3")), 1);
    EXPECT_EQ(TrovTest::ReadFile(path),
              std::string(kDecl) + "<wlan_conn_info ssid=\"Home\" password=\"pw3\" />\n" +
                  "<wlan_conn_info ssid=\"Cafe &amp; &quot;Co&quot;\" password=\"p&lt;2>\" />\n");
    EXPECT_EQ(Mode(path), 0600u);

    // Reloading from the file makes the lookups below read the saved bytes rather than the state
    // left in memory.
    ASSERT_EQ(Store().Initialize(path), 1);
    CWLanConnInfo found = Info("Cafe & \"Co\"", "");
    EXPECT_EQ(Store().GetInfo(found), 1);
    EXPECT_EQ(found.GetPassword(), "p<2>");
    // Only the case differs, and no entry matches: GetInfo still returns 1 but leaves the password
    // as it was passed in.
    CWLanConnInfo other = Info("home", "as passed");
    EXPECT_EQ(Store().GetInfo(other), 1);
    EXPECT_EQ(other.GetPassword(), "as passed");
}

TEST_F(WLanStoreTest, DamagedFileIsKeptAsideOwnerOnly) {
    TrovTest::WriteFile(path, "ssid=Home password=secret");
    // The loose mode checks that the copy kept aside, which holds the damaged text, is tightened
    // to 0600 too.
    chmod(path.c_str(), 0644);
    ASSERT_EQ(Store().Initialize(path), 1);
    EXPECT_EQ(TrovTest::ReadFile(path), kDecl);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Store().GetMovedAsidePath(), path + "_ReadError_0");
    EXPECT_EQ(TrovTest::ReadFile(path + "_ReadError_0"), "ssid=Home password=secret");
    EXPECT_EQ(Mode(path + "_ReadError_0"), 0600u);
}

TEST_F(WLanStoreTest, LooseModeIsTightenedAndHiddenRemoved) {
    // A valid element without the declaration loads. Listing the file name in the folder's .hidden
    // file gives it the hidden attribute, which Initialize must clear.
    TrovTest::WriteFile(path, "<wlan_conn_info ssid=\"a\" password=\"b\"/>");
    chmod(path.c_str(), 0664);
    TrovTest::WriteFile(dir / ".hidden", "WLanConnInfo.xml\n");
    ASSERT_EQ(Store().Initialize(path), 1);
    EXPECT_EQ(Mode(path), 0600u);
    uint32_t attrs = 0;
    ASSERT_EQ(TrovUtil::Fs::GetAttributes(path, attrs), 0u);
    EXPECT_EQ(attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(WLanStoreTest, InterruptedSaveAndErrorsNeverLogAPassPhrase) {
    const std::string log = dir / "test.log";
    // The level is saved and restored so that later tests keep theirs. MSG_INFO makes lower-level
    // messages reach the log too, so any leak would be caught.
    const int32_t savedLevel = TrovUtil::Logger::logLev;
    TrovUtil::Logger::logLev = TrovUtil::MSG_INFO;
    ASSERT_GE(TrovUtil::Logger::LogFileOpen(log), 0);

    ASSERT_EQ(Store().Initialize(path), 1);
    ASSERT_EQ(Store().AddOrUpdateInfo(Info("Home", "first-Secret")), 1);
    const std::string before = TrovTest::ReadFile(path);
    {
        // The hook lasts only for this scope. It makes the atomic write fail after 40 bytes, so
        // the save must return 0 and leave the earlier file bytes as they were.
        TrovUtil::Fs::ScopedAtomicWriteHook failing(TrovUtil::Fs::FailAfterBytes(40));
        EXPECT_EQ(Store().AddOrUpdateInfo(Info("Home", "second-Secret")), 0);
    }
    EXPECT_EQ(TrovTest::ReadFile(path), before);
    // The element is left unclosed, so loading fails as a read error on a file whose text holds a
    // pass phrase.
    TrovTest::WriteFile(path, "<wlan_conn_info ssid=\"x\" password=\"third-Secret\"");
    ASSERT_EQ(Store().Initialize(path), 1);

    TrovUtil::Logger::LogFileClose();
    TrovUtil::Logger::logLev = savedLevel;
    const std::string logged = TrovTest::ReadFile(log);
    EXPECT_NE(logged.find("WLanConnInfo.xml"), std::string::npos);  // the failures were logged
    // All three pass phrases contain "Secret", so one search covers them. The log text is printed
    // on failure.
    EXPECT_EQ(logged.find("Secret"), std::string::npos) << logged;
}

}  // namespace
