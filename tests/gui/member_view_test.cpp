// The member view beyond browsing: its history rule, search, opening files (another member's
// downloaded first, shortcuts followed), drag and drop with synthesized data (between views
// and from a file manager's URIs), and the clipboard's URIs for other programs (another
// member's items fetched into a temporary folder on demand). Members run as sessions in
// this process on loopback addresses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "app/gui/DialogAsker.h"
#include "app/gui/EntryModel.h"
#include "app/gui/MainFrame.h"
#include "app/gui/MemberView.h"
#include "app/gui/SessionBridge.h"
#include "app/gui/ViewHistory.h"
#include "app/gui/ViewList.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/gui/support/DialogDriver.h"

namespace {

using TrovGui::CMemberView;
using TrovGui::CViewHistory;
using TrovGui::ViewPlace;

const std::string kIpA = "127.66.0.2";
const std::string kIpB = "127.66.0.3";

// The history's rule, step by step: (action, folder) → the entries and the place shown.
TEST(ViewHistory, RecordsBackAndForwardAsTheViewDoes) {
    CViewHistory h;
    ViewPlace shown;
    const auto visit = [&](const char* f) {
        h.Record(ViewPlace{f, false, {}}, true);
        shown = ViewPlace{f, false, {}};
    };
    h.Record(ViewPlace{"A", false, {}}, false);  // the first place is kept even unasked
    shown = ViewPlace{"A", false, {}};
    visit("B");
    ASSERT_TRUE(h.Back(shown));
    EXPECT_EQ(shown.folder, "A");
    visit("C");  // after B, not instead of it
    std::vector<std::string> folders;
    for (const ViewPlace& p : h.Entries())
        folders.push_back(p.folder);
    EXPECT_EQ(folders, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_FALSE(h.CanGoForward());
    ASSERT_TRUE(h.Back(shown));
    EXPECT_EQ(shown.folder, "B");
    visit("C");  // the same as the last entry: not added, and it is current again
    EXPECT_EQ(h.Entries().size(), 3u);
    EXPECT_EQ(h.Position(), 2u);
    h.Record(ViewPlace{"D", false, {}}, false);  // a step back or forward is not recorded
    EXPECT_EQ(h.Entries().size(), 3u);
    h.Record(ViewPlace{"C", true, "report"}, true);  // a search in C is an entry of its own
    h.Record(ViewPlace{"C", true, "report"}, true);
    EXPECT_EQ(h.Entries().size(), 4u);
    EXPECT_TRUE(h.Entries().back().search);
}

class MemberViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = 30000 + static_cast<uint32_t>((getpid() + 2711) % 20000);
        m_b = TrovTest::StartTestMember(kIpB, "127.66.1.3", m_port, {kIpA, kIpB});
        // No questions arise here; start-up takes its defaults.
        m_a = TrovTest::StartTestMember(kIpA, "127.66.1.2", m_port, {kIpA, kIpB});
        m_a->session->AddObserver(&m_bridge);
        TrovTest::MakeDirs(m_b->Drive() + "/My Box/Reports");
        TrovTest::MakeDirs(m_a->Drive() + "/Mine");
        TrovTest::WriteFile(m_b->Drive() + "/My Box/Reports/q1 report.txt", "quarter one");
        TrovTest::WriteFile(m_b->Drive() + "/My Box/notes.txt", "notes");
        TrovTest::WriteFile(m_a->Drive() + "/Mine/keep.txt", "keep");
        m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_a->session, m_bridge, m_asker);
        m_frame->show();
        m_viewB = m_frame->OpenMemberView(QString::fromStdString(kIpB), "B");
        m_viewA = m_frame->OpenMemberView(QString::fromStdString(kIpA), "A");
        for (CMemberView* v : {m_viewA, m_viewB})
            v->openFile = [this](const QString& path, bool with) {
                m_opened.push_back({path, with});
            };
    }
    void TearDown() override {
        m_frame.reset();
        for (auto* m : {m_a.get(), m_b.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }
    static bool Has(CMemberView* v, const QString& name) { return v->Model()->Find(name) >= 0; }
    // Navigates and waits for the listing.
    static void Go(CMemberView* v, const std::string& folder) {
        QSignalSpy listed(v, &CMemberView::listed);
        v->Navigate(folder);
        ASSERT_TRUE(listed.wait(10000));
        ASSERT_TRUE(listed.last().at(0).toBool());
    }
    static void Select(CMemberView* v, const QString& name) {
        const int row = v->Model()->Find(name);
        ASSERT_GE(row, 0) << name.toStdString();
        v->List()->selectionModel()->clearSelection();
        v->List()->selectionModel()->select(
            v->Model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    uint32_t m_port = 0;
    std::unique_ptr<TrovTest::TestMember> m_a, m_b;
    TrovGui::CSessionBridge m_bridge;
    TrovGui::CDialogAsker m_asker;
    std::unique_ptr<TrovGui::CTrovMainFrame> m_frame;
    CMemberView* m_viewA = nullptr;
    CMemberView* m_viewB = nullptr;
    std::vector<std::pair<QString, bool>> m_opened;
};

// A search from a folder lists the matches with their location, is a history entry, and
// going back shows the folder again; back to the search runs it again.
TEST_F(MemberViewTest, SearchIsListedAndRemembered) {
    Go(m_viewB, "My Box");
    QSignalSpy listed(m_viewB, &CMemberView::listed);
    m_viewB->Search("q1");
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_TRUE(m_viewB->InSearch());
    ASSERT_EQ(m_viewB->Model()->rowCount(), 1);
    EXPECT_EQ(m_viewB->PathOfRow(0), "My Box\\Reports\\q1 report.txt");
    EXPECT_FALSE(m_viewB->List()->isColumnHidden(4));
    m_viewB->Back();
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_FALSE(m_viewB->InSearch());
    EXPECT_TRUE(Has(m_viewB, "notes.txt"));
    m_viewB->Forward();
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_TRUE(m_viewB->InSearch());
    EXPECT_EQ(m_viewB->findChild<QLineEdit*>("search")->text(), "q1");
}

// Opening another member's file downloads it to a new temporary folder each time (its name
// kept) and hands it to the desktop; a shortcut opens its target; a broken one says so.
TEST_F(MemberViewTest, OpenDownloadsAndFollowsShortcuts) {
    Go(m_viewB, "My Box");
    Select(m_viewB, "notes.txt");
    m_viewB->OpenSelected(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_opened.size() == 1; }, 10000));
    const QString first = m_opened[0].first;
    EXPECT_TRUE(first.endsWith("/notes.txt"));
    EXPECT_TRUE(first.startsWith(QString::fromStdString(CMemberView::DownloadFolder())));
    EXPECT_EQ(TrovTest::ReadFile(first.toStdString()), "notes");
    Select(m_viewB, "notes.txt");
    m_viewB->OpenSelected(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_opened.size() == 2; }, 10000));
    EXPECT_NE(m_opened[1].first, first);
    EXPECT_TRUE(m_opened[1].second);

    // This PC's file opens where it is.
    Go(m_viewA, "Mine");
    Select(m_viewA, "keep.txt");
    m_viewA->OpenSelected(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_opened.size() == 3; }, 10000));
    EXPECT_EQ(m_opened[2].first.toStdString(), m_a->Drive() + "/Mine/keep.txt");

    // A shortcut, made from the view, opens its target folder.
    Select(m_viewB, "Reports");
    QSignalSpy command(m_viewB, &CMemberView::commandEnded);
    m_viewB->CreateShortcut();
    ASSERT_TRUE(command.wait(10000));
    ASSERT_TRUE(command.last().at(0).toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Has(m_viewB, "Reports.lnk"); }, 10000));
    QSignalSpy listed(m_viewB, &CMemberView::listed);
    Select(m_viewB, "Reports.lnk");
    m_viewB->OpenSelected(false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_viewB->CurrentFolder() == "My Box\\Reports"; }, 10000));
    EXPECT_TRUE(Has(m_viewB, "q1 report.txt"));
    // The target gone: the shortcut's message, nothing opened.
    std::filesystem::remove_all(m_b->Drive() + "/My Box/Reports");
    Go(m_viewB, "My Box");
    Select(m_viewB, "Reports.lnk");
    TrovTest::AnswerNextDialog("Ok");
    m_viewB->OpenSelected(false);
    QTest::qWait(300);
    EXPECT_EQ(m_opened.size(), 3u);
    // The downloads go when the program ends.
    m_frame.reset();
    m_a->session->Shutdown();
    EXPECT_FALSE(std::filesystem::exists(QFileInfo(first).path().toStdString()));
    EXPECT_TRUE(std::filesystem::exists(m_a->Drive() + "/Mine/keep.txt"));
}

// Drops: the views' own data copies between views (moves within one), a file manager's URIs
// copy this PC's files in, and drops onto the same folder or into the dragged folder itself
// are refused.
TEST_F(MemberViewTest, DragAndDropWithSynthesizedData) {
    Go(m_viewB, "My Box");
    Go(m_viewA, "Mine");
    Select(m_viewB, "notes.txt");
    std::unique_ptr<QMimeData> fromB(m_viewB->SelectionData(false));
    ASSERT_NE(fromB, nullptr);
    EXPECT_TRUE(m_viewA->CanDrop(fromB.get(), ""));
    EXPECT_FALSE(m_viewB->CanDrop(fromB.get(), ""));  // the folder it is in
    m_viewA->Drop(fromB.get(), "", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Has(m_viewA, "notes.txt"); }, 10000));
    EXPECT_EQ(TrovTest::ReadFile(m_a->Drive() + "/Mine/notes.txt"), "notes");

    // Within one view onto a folder under the pointer: a move.
    Select(m_viewB, "notes.txt");
    std::unique_ptr<QMimeData> again(m_viewB->SelectionData(false));
    EXPECT_TRUE(m_viewB->CanDrop(again.get(), "Reports"));
    m_viewB->Drop(again.get(), "Reports", true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::filesystem::exists(m_b->Drive() + "/My Box/Reports/notes.txt"); },
        10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Has(m_viewB, "notes.txt"); }, 10000));
    Select(m_viewB, "Reports");
    std::unique_ptr<QMimeData> folder(m_viewB->SelectionData(false));
    EXPECT_FALSE(m_viewB->CanDrop(folder.get(), "Reports"));  // into itself

    // From a file manager: URIs of local files.
    TrovTest::TempDir outside;
    TrovTest::WriteFile(outside / "from desktop.txt", "dropped in");
    QMimeData uris;
    uris.setUrls({QUrl::fromLocalFile(QString::fromStdString(outside / "from desktop.txt"))});
    ASSERT_TRUE(m_viewB->CanDrop(&uris, ""));
    m_viewB->Drop(&uris, "", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Has(m_viewB, "from desktop.txt"); }, 10000));
    EXPECT_EQ(TrovTest::ReadFile(m_b->Drive() + "/My Box/from desktop.txt"), "dropped in");
    EXPECT_TRUE(std::filesystem::exists(outside / "from desktop.txt"));  // copied, not moved
    Go(m_viewB, "");
    EXPECT_FALSE(m_viewB->CanDrop(&uris, ""));  // not among a drive's boxes
}

// The clipboard offers this PC's items by their real paths, and another member's by paths
// of a temporary copy made when another program first asks (offered once it has arrived); a
// paste from a file manager's cut
// moves the files in.
TEST_F(MemberViewTest, ClipboardUrisForOtherPrograms) {
    Go(m_viewA, "Mine");
    Select(m_viewA, "keep.txt");
    m_viewA->CopySelection(false);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0].toLocalFile().toStdString(), m_a->Drive() + "/Mine/keep.txt");

    Go(m_viewB, "My Box");
    Select(m_viewB, "notes.txt");
    m_viewB->CopySelection(false);
    data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // Another member's items are not offered as plain text, which clipboard tools read.
    EXPECT_FALSE(data->formats().contains("text/plain"));
    // The first ask starts the download and answers at once (nothing waits for it) ...
    EXPECT_TRUE(data->urls().isEmpty());
    // ... and once the files have arrived the clipboard offers them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QApplication::clipboard()->mimeData()->urls().size() == 1; }, 10000));
    const QList<QUrl> urls = QApplication::clipboard()->mimeData()->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(TrovTest::ReadFile(urls[0].toLocalFile().toStdString()), "notes");

    TrovTest::TempDir outside;
    TrovTest::WriteFile(outside / "cut me.txt", "moved");
    auto* cut = new QMimeData;
    cut->setUrls({QUrl::fromLocalFile(QString::fromStdString(outside / "cut me.txt"))});
    cut->setData(
        "x-special/gnome-copied-files",
        "cut\n" + QUrl::fromLocalFile(QString::fromStdString(outside / "cut me.txt")).toEncoded());
    QApplication::clipboard()->setMimeData(cut);
    m_viewB->Paste();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Has(m_viewB, "cut me.txt"); }, 10000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !std::filesystem::exists(outside / "cut me.txt"); }, 10000));
}

}  // namespace
