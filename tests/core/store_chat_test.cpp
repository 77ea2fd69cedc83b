// The chat history on real files: exact day-file bytes, appending, the day change between
// two messages, damaged day files kept aside, the folder set-up, many threads adding at
// once, and a save that keeps failing.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/store/ChatMsgManager.h"
#include "tests/support/TempDir.h"
#include "util/config/Timing.h"
#include "util/fs/AtomicFile.h"
#include "util/fs/FileAttributes.h"
#include "util/misc/WinTypes.h"

using TrovCore::CChatMsg;
using TrovCore::CChatMsgManager;

namespace {

// Each day file starts with this declaration, followed by one Element line per message in the
// order written.
constexpr const char* kDecl = "<?xml version=\"1.0\"?>\n";

// One shared instance; SetUp initializes it again and installs this fixture's clock for each test.
CChatMsgManager& Store() {
    return CChatMsgManager::Instance();
}

// A moment of local time.
std::chrono::system_clock::time_point Local(int y, int mon, int d, int h, int min, int s) {
    // Zero-initialized so fields mktime does not read, such as tm_wday, hold no garbage.
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = min;
    t.tm_sec = s;
    // -1 lets mktime work out whether daylight saving applies on that date, so the result matches
    // the local wall-clock time asked for.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(mktime(&t));
}

// Sender and recipients are fixed, with several recipients joined by ';'. Only the text and the dt
// string vary, and dt is written out as given.
CChatMsg Msg(const std::string& text, const std::string& dt = "133551234560000000") {
    CChatMsg m;
    m.m_strFromID = "1001";
    m.m_strFromName = "Ann";
    m.m_strToID = "1002;1003";
    m.m_strToName = "Bo;Cy";
    m.m_strText = text;
    m.m_strDateTime = dt;
    return m;
}

// This is the exact line AddMsg is expected to write for Msg(...). Attributes come in the order
// from_id, from_name, to_id, to_name, dt, text, with a space before "/>" and a closing newline.
// The caller passes text that is already escaped.
std::string Element(const std::string& escapedText, const std::string& dt = "133551234560000000") {
    return "<cm from_id=\"1001\" from_name=\"Ann\" to_id=\"1002;1003\" to_name=\"Bo;Cy\" dt=\"" +
           dt + "\" text=\"" + escapedText + "\" />\n";
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one past the last hit, so overlapping matches are counted too.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

class ChatStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is initialized for every test, and the clock is swapped for one returning
        // this fixture's now, so a test picks the writing day by assigning now.
        ASSERT_EQ(Store().Initialize(folder), 1);
        Store().SetClock([this] { return now; });
    }
    // Restores the store's own clock, so it stops calling a lambda whose captured fixture is about
    // to be destroyed.
    void TearDown() override { Store().SetClock({}); }

    TrovTest::TempDir dir;
    std::string folder = dir / "ChatMessages";
    std::chrono::system_clock::time_point now = Local(2024, 3, 15, 12, 0, 0);
    // Day files are named from the local date of the clock as year, month and day digits, here
    // 20240315.
    std::string day = folder + "/20240315.xml";
};

TEST_F(ChatStoreTest, MessagesAreAppendedToTheDayFile) {
    ASSERT_EQ(Store().AddMsg(Msg("hi & <bye> \"q\"\nline\ttab")), 1);
    // Expected escaping: & to &amp;, < to &lt;, " to &quot;, newline to &#10; and tab to &#09;,
    // while > is written as it is.
    const std::string first = Element("hi &amp; &lt;bye> &quot;q&quot;&#10;line&#09;tab");
    EXPECT_EQ(TrovTest::ReadFile(day), kDecl + first);
    ASSERT_EQ(Store().AddMsg(Msg("second")), 1);
    // The second message is appended after the first, and the declaration appears only once.
    EXPECT_EQ(TrovTest::ReadFile(day), kDecl + first + Element("second"));
}

TEST_F(ChatStoreTest, TheDayIsTheDayOfWritingNotOfTheMessage) {
    now = Local(2024, 3, 15, 23, 59, 59);
    ASSERT_EQ(Store().AddMsg(Msg("before", "1")), 1);
    now = Local(2024, 3, 16, 0, 0, 1);
    ASSERT_EQ(Store().AddMsg(Msg("after", "1")), 1);  // sent the day before
    // The day file follows the clock at the moment of AddMsg, two seconds apart across midnight,
    // not the dt value, which is "1" in both files.
    EXPECT_EQ(TrovTest::ReadFile(day), kDecl + Element("before", "1"));
    EXPECT_EQ(TrovTest::ReadFile(folder + "/20240316.xml"), kDecl + Element("after", "1"));
}

TEST_F(ChatStoreTest, DamagedDayFilesAreKeptAside) {
    TrovTest::WriteFile(day, "this is not xml");
    // A day file that does not parse is moved to _ReadError_0, and the message starts a fresh file
    // holding only itself.
    ASSERT_EQ(Store().AddMsg(Msg("one")), 1);
    EXPECT_EQ(TrovTest::ReadFile(day + "_ReadError_0"), "this is not xml");
    EXPECT_EQ(TrovTest::ReadFile(day), kDecl + Element("one"));

    TrovTest::WriteFile(day, "<cm text=\"cut off");
    // A cut-off element counts as damaged too; since _ReadError_0 is taken, the copy goes to
    // _ReadError_1.
    ASSERT_EQ(Store().AddMsg(Msg("two")), 1);
    EXPECT_EQ(TrovTest::ReadFile(day + "_ReadError_0"), "this is not xml");
    EXPECT_EQ(TrovTest::ReadFile(day + "_ReadError_1"), "<cm text=\"cut off");
    EXPECT_EQ(TrovTest::ReadFile(day), kDecl + Element("two"));
}

TEST_F(ChatStoreTest, FileInPlaceOfTheFolderIsRenamedAndFolderHidden) {
    const std::string other = dir / "Chat";
    TrovTest::WriteFile(other, "precious");
    TrovTest::WriteFile(other + "_renamed_0", "taken");
    // A regular file sits where the folder should be. It is renamed to the first free _renamed_
    // index, here 1 because 0 exists, and the trailing slash is dropped from the stored folder
    // path.
    ASSERT_EQ(Store().Initialize(other + "/"), 1);
    EXPECT_EQ(Store().GetFolder(), other);
    EXPECT_TRUE(std::filesystem::is_directory(other));
    EXPECT_EQ(TrovTest::ReadFile(other + "_renamed_1"), "precious");
    uint32_t attrs = 0;
    ASSERT_EQ(TrovUtil::Fs::GetAttributes(other, attrs), 0u);
    EXPECT_NE(attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(ChatStoreTest, ExistingFolderIsKeptAsItIs) {
    TrovTest::WriteFile(folder + "/20200101.xml", "old history");
    // Initializing on a folder that already exists leaves its day files unchanged and still marks
    // the folder hidden.
    ASSERT_EQ(Store().Initialize(folder), 1);
    EXPECT_EQ(TrovTest::ReadFile(folder + "/20200101.xml"), "old history");
    uint32_t attrs = 0;
    ASSERT_EQ(TrovUtil::Fs::GetAttributes(folder, attrs), 0u);
    EXPECT_NE(attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN, 0u);
    // Returns 0 when the folder's parent is missing, since only the last level is created.
    EXPECT_EQ(Store().Initialize(dir / "missing/parent"), 0);  // one level only
}

TEST_F(ChatStoreTest, ConcurrentMessagesAreAllKept) {
    // 4 × 25 = 100 messages go into the same day file at once, so the store must keep each
    // message's read, append and save from interleaving with another's.
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable moves on before the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_EQ(Store().AddMsg(Msg("m" + std::to_string(t) + "-" + std::to_string(i))),
                          1);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    const std::string text = TrovTest::ReadFile(day);
    // Exactly 100 elements means no message was lost to a concurrent rewrite.
    EXPECT_EQ(Count(text, "<cm "), static_cast<size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const std::string want =
                "text=\"m" + std::to_string(t) + "-" + std::to_string(i) + "\"";
            // Each text appears exactly once, so no message was written twice.
            EXPECT_EQ(Count(text, want), 1u) << want;
        }
    }
}

TEST_F(ChatStoreTest, SaveThatKeepsFailingLosesNothingWritten) {
    ASSERT_EQ(Store().AddMsg(Msg("kept")), 1);
    const std::string before = TrovTest::ReadFile(day);
    TrovUtil::Timing fast;
    // A zero retry delay keeps the failing save from waiting between attempts; the changed timing
    // applies while timing is in scope.
    fast.chatSaveRetryMs = 0;
    TrovUtil::ScopedTiming timing(fast);
    int attempts = 0;
    {
        TrovUtil::Fs::ScopedAtomicWriteHook failing(
            [&attempts](int, const void*, size_t) -> ssize_t {
                ++attempts;
                errno = ENOSPC;
                return -1;
            });
        EXPECT_EQ(Store().AddMsg(Msg("lost")), 0);
    }
    EXPECT_EQ(attempts, CChatMsgManager::kSaveAttempts);
    // The failed save left the previous file, with only "kept", in place.
    EXPECT_EQ(TrovTest::ReadFile(day), before);
    ASSERT_EQ(Store().AddMsg(Msg("next")), 1);
    // The message whose save failed is not held back for a later save: the next file has only
    // "kept" and "next".
    EXPECT_EQ(TrovTest::ReadFile(day), kDecl + Element("kept") + Element("next"));
}

}  // namespace
