// The main window and its two seams, on the offscreen platform: the session's events arrive
// on the GUI thread through the bridge, the questions are answered in real dialogs (clicked
// here by the test), the members list follows discovery, and closing asks while jobs run.
// Members run as sessions in this process on loopback addresses (fixed set-up).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/gui/DataToMultiUsersDlg.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/EntryModel.h"
#include "app/gui/MainFrame.h"
#include "app/gui/MemberView.h"
#include "app/gui/SessionBridge.h"
#include "app/gui/ViewList.h"
#include "tests/app/support/FileOpsProbe.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/gui/support/DialogDriver.h"
#include "tests/gui/support/GuiWait.h"

using TrovApp::Answer;
using TrovApp::Question;
using TrovApp::QuestionId;
using TrovTest::AnswerNextDialog;

namespace {

const std::string kIpA = "127.65.0.2";
const std::string kIpB = "127.65.0.3";

bool Exists(const std::string& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// A question asked from a worker thread is answered in a dialog on the GUI thread; the
// answer and the apply-to-all box come back through the callback.
TEST(DialogAsker, AnswersFromAWorkerThreadThroughADialog) {
    TrovGui::CDialogAsker asker;
    Question q;
    q.id = QuestionId::FileConflict;
    q.captionId = 10167;
    q.answers = {Answer::Overwrite, Answer::DontCopy, Answer::KeepBoth, Answer::Cancel};
    q.safeDefault = Answer::DontCopy;
    q.offerApplyToAll = true;
    q.values[TrovApp::kValuePath] = "My Box\\report.pdf";
    std::atomic<bool> done{false};
    TrovApp::Reply reply;
    Qt::HANDLE answeredOn = nullptr;
    std::thread worker([&] {
        asker.Ask(q, [&](TrovApp::Reply r) {
            reply = r;
            answeredOn = QThread::currentThreadId();
            done = true;
        });
    });
    worker.join();
    AnswerNextDialog("KeepBoth", true);
    TROV_WAIT_TRUE(done.load(), 5000);
    EXPECT_EQ(reply.answer, Answer::KeepBoth);
    EXPECT_TRUE(reply.applyToAll);
    EXPECT_EQ(answeredOn, QApplication::instance()->thread()->currentThreadId());
    // The buttons carry the catalogue's texts.
    EXPECT_FALSE(TrovGui::CDialogAsker::AnswerLabel(Answer::KeepBoth).isEmpty());
}

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = 30000 + static_cast<uint32_t>((getpid() + 1511) % 20000);
        m_b = TrovTest::StartTestMember(kIpB, "127.65.1.3", m_port, {kIpA, kIpB});
        // Start-up's own questions (the first-run account) take their defaults; the jobs'
        // questions go to the dialogs once the window is there.
        m_a = TrovTest::StartTestMember(kIpA, "127.65.1.2", m_port, {kIpA, kIpB}, {}, &m_forward);
        m_forward.target = &m_asker;
        m_a->session->AddObserver(&m_bridge);
    }
    void TearDown() override {
        m_frame.reset();
        for (auto* m : {m_a.get(), m_b.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }
    std::vector<QString> Members() {
        std::vector<QString> out;
        for (int i = 0; i < m_frame->MembersList()->count(); ++i)
            out.push_back(m_frame->MembersList()->item(i)->data(Qt::UserRole).toString());
        return out;
    }

    uint32_t m_port = 0;
    std::unique_ptr<TrovTest::TestMember> m_a, m_b;
    TrovGui::CSessionBridge m_bridge;
    TrovGui::CDialogAsker m_asker;
    // Hands questions to target once it is set; until then each takes its safe default.
    struct ForwardingAsker : TrovApp::IAskUser {
        std::atomic<TrovApp::IAskUser*> target{nullptr};
        void Ask(const Question& q, Done done) override {
            if (TrovApp::IAskUser* t = target.load())
                t->Ask(q, std::move(done));
            else
                done(TrovApp::Reply{q.safeDefault, q.values, false});
        }
    } m_forward;
    std::unique_ptr<TrovGui::CTrovMainFrame> m_frame;
};

// The members list shows what discovery found, after a refresh too; the status bar shows
// this PC's member address; the tabbed view option switches the view area.
TEST_F(MainFrameTest, MembersListFollowsDiscovery) {
    m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_a->session, m_bridge, m_asker);
    m_frame->show();
    TROV_WAIT_TRUE(Members().size() == 2u, 10000);
    const auto members = Members();
    EXPECT_NE(std::find(members.begin(), members.end(), QString::fromStdString(kIpB)),
              members.end());
    QSignalSpy ended(&m_bridge, &TrovGui::CSessionBridge::discoveryEnded);
    m_a->session->RefreshMembers();
    TROV_WAIT_TRUE(ended.count() >= 1, 10000);
    // The spy counts on the discovery's thread; the window hears of it queued.
    TROV_WAIT_EQ(Members().size(), 2u, 10000);
    EXPECT_EQ(m_frame->findChild<QLabel*>("connection")->text().toStdString(), kIpA);
    m_frame->findChild<QAction*>("tabbedViews")->trigger();
    EXPECT_EQ(m_frame->ViewArea()->viewMode(), QMdiArea::TabbedView);
    EXPECT_GE(m_frame->minimumWidth(), 696);
}

// A member's view lists its drive (another member sees the open boxes only), opens a folder
// by activation, and goes back, forward and up through its history.
TEST_F(MainFrameTest, MemberViewBrowsesWithHistory) {
    TrovTest::MakeDirs(m_b->Drive() + "/My Box/Reports");
    TrovTest::WriteFile(m_b->Drive() + "/My Box/Reports/q1.txt", "quarter");
    TrovTest::WriteFile(m_b->Drive() + "/My Box/notes.txt", "n");
    TrovTest::MakeDirs(m_b->Drive() + "/Private");
    m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_a->session, m_bridge, m_asker);
    m_frame->show();
    TrovGui::CMemberView* view =
        m_frame->OpenMemberView(QString::fromStdString(kIpB), QStringLiteral("B"));
    ASSERT_NE(view, nullptr);
    QSignalSpy listed(view, &TrovGui::CMemberView::listed);
    const auto names = [&] {
        std::vector<QString> out;
        for (int r = 0; r < view->Model()->rowCount(); ++r)
            out.push_back(view->Model()->RowAt(r).name);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto waitListing = [&](int n) {
        return QTest::qWaitFor([&] { return listed.count() >= n; }, 10000);
    };
    ASSERT_TRUE(waitListing(1));
    EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("My Box")})
        << view->findChild<QLabel*>("status")->text().toStdString();

    const QModelIndex box = view->Model()->index(0, 0);
    emit view->List()->activated(box);
    ASSERT_TRUE(waitListing(2));
    EXPECT_EQ(view->CurrentFolder(), "My Box");
    EXPECT_EQ(names(),
              (std::vector<QString>{QStringLiteral("Reports"), QStringLiteral("notes.txt")}));
    // Folders sort before files; the size column sorts by the number.
    EXPECT_EQ(view->Model()->RowAt(0).name, QStringLiteral("Reports"));

    view->Back();
    ASSERT_TRUE(waitListing(3));
    EXPECT_EQ(view->CurrentFolder(), "");
    EXPECT_TRUE(view->CanGoForward());
    view->Forward();
    ASSERT_TRUE(waitListing(4));
    EXPECT_EQ(view->CurrentFolder(), "My Box");
    view->Navigate("My Box\\Reports");
    ASSERT_TRUE(waitListing(5));
    EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("q1.txt")});
    view->Up();
    ASSERT_TRUE(waitListing(6));
    EXPECT_EQ(view->CurrentFolder(), "My Box");
    // Opening the same member again shows the same view.
    EXPECT_EQ(m_frame->OpenMemberView(QString::fromStdString(kIpB), QStringLiteral("B")), view);
}

// The file commands of a view: a new folder, a rename (and a refused name), copy and paste
// between two views (a job with its progress window; the conflict of a second paste asked in
// its dialog), and a delete after its confirmation.
TEST_F(MainFrameTest, FileCommandsOfAView) {
    TrovTest::WriteFile(m_b->Drive() + "/My Box/notes.txt", "notes");
    m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_a->session, m_bridge, m_asker);
    m_frame->show();
    TrovGui::CMemberView* b = m_frame->OpenMemberView(QString::fromStdString(kIpB), "B");
    TrovGui::CMemberView* a = m_frame->OpenMemberView(QString::fromStdString(kIpA), "A");
    QSignalSpy listedB(b, &TrovGui::CMemberView::listed);
    QSignalSpy listedA(a, &TrovGui::CMemberView::listed);
    QSignalSpy commandB(b, &TrovGui::CMemberView::commandEnded);
    const auto names = [](TrovGui::CMemberView* v) {
        std::vector<QString> out;
        for (int r = 0; r < v->Model()->rowCount(); ++r)
            out.push_back(v->Model()->RowAt(r).name);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto has = [&](TrovGui::CMemberView* v, const char* name) {
        const auto n = names(v);
        return std::find(n.begin(), n.end(), QString::fromUtf8(name)) != n.end();
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return listedB.count() >= 1 && listedA.count() >= 1; }, 10000));
    b->Navigate("My Box");
    a->Navigate("My Box");
    ASSERT_TRUE(QTest::qWaitFor([&] { return has(b, "notes.txt"); }, 10000));

    b->NewFolder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return has(b, "New folder"); }, 10000));
    b->Rename("New folder", "Reports 2024");
    ASSERT_TRUE(QTest::qWaitFor([&] { return has(b, "Reports 2024"); }, 10000));
    AnswerNextDialog("Ok");
    b->Rename("Reports 2024", "a:b");
    EXPECT_TRUE(has(b, "Reports 2024"));
    EXPECT_FALSE(Exists(m_b->Drive() + "/My Box/a:b"));

    // Copy B's file, paste into this PC's box: a copy job with its progress window.
    const QModelIndexList notes =
        b->Model()->match(b->Model()->index(0, 0), Qt::DisplayRole, "notes.txt");
    ASSERT_EQ(notes.size(), 1);
    b->List()->selectionModel()->select(notes[0],
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    b->CopySelection(false);
    QSignalSpy started(&m_bridge, &TrovGui::CSessionBridge::jobStarted);
    a->Paste();
    ASSERT_TRUE(QTest::qWaitFor([&] { return has(a, "notes.txt"); }, 10000));
    EXPECT_EQ(TrovTest::ReadFile(m_a->Drive() + "/My Box/notes.txt"), "notes");
    EXPECT_GE(started.count(), 1);
    // Again: the file exists; the conflict dialog's "keep both" makes "notes (2).txt".
    AnswerNextDialog("KeepBoth");
    a->Paste();
    ASSERT_TRUE(QTest::qWaitFor([&] { return has(a, "notes (2).txt"); }, 10000));

    // Delete in this PC's view, confirmed.
    const QModelIndexList copy =
        a->Model()->match(a->Model()->index(0, 0), Qt::DisplayRole, "notes (2).txt");
    ASSERT_EQ(copy.size(), 1);
    a->List()->selectionModel()->select(copy[0],
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    AnswerNextDialog("Yes");
    a->DeleteSelection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !has(a, "notes (2).txt"); }, 10000));
    EXPECT_FALSE(Exists(m_a->Drive() + "/My Box/notes (2).txt"));
    EXPECT_TRUE(Exists(m_a->Drive() + "/My Box/notes.txt"));
}

// A job's events arrive on the GUI thread; closing while a job runs asks first, and "no"
// keeps the program running; "yes" cancels the job and shuts the session down.
TEST_F(MainFrameTest, CloseAsksWhileAJobRunsThenShutsDown) {
    m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_a->session, m_bridge, m_asker);
    Qt::HANDLE endedOn = nullptr;
    QObject::connect(&m_bridge, &TrovGui::CSessionBridge::jobEnded, &m_bridge,
                     [&](const TrovApp::JobEnd&) { endedOn = QThread::currentThreadId(); });
    // A copy held at its conflict question keeps the job running.
    TrovTest::FileOpsAsker held;
    held.SetHandler([](const Question&) { return std::optional<TrovApp::Reply>(); });
    TrovApp::CFileOpeMgr* jobs = m_a->session->FileOperations();
    ASSERT_NE(jobs, nullptr);
    TrovTest::MakeDirs(m_a->Drive() + "/Busy");
    TrovTest::WriteFile(m_a->Drive() + "/Busy/x.txt", "x");
    TrovTest::MakeDirs(m_a->Drive() + "/Busy2");
    TrovTest::WriteFile(m_a->Drive() + "/Busy2/x.txt", "old");
    TrovApp::FileOpeEnv env;
    env.events = &m_bridge;
    env.asker = &held;
    env.port = m_port;
    env.loopbackIp = "127.65.1.2";
    env.driveRoot = [d = m_a->Drive()] { return d; };
    auto job = std::make_unique<TrovApp::CFileCopyObj>(
        env,
        TrovApp::CopyRequest{
            "127.65.1.2", {"Busy\\x.txt"}, "127.65.1.2", "Busy2", false, false, {}, nullptr});
    const uint64_t id = jobs->StartJob(std::move(job));
    ASSERT_NE(id, 0u);
    TROV_WAIT_TRUE(!held.Asked().empty(), 10000);  // the conflict question waits

    // A view open while closing: it closes first, its commands stopped.
    QPointer<TrovGui::CMemberView> view =
        m_frame->OpenMemberView(QString::fromStdString(kIpB), "B");
    AnswerNextDialog("No");
    EXPECT_FALSE(m_frame->CloseProcedure());
    EXPECT_TRUE(m_a->session->IsRunning());

    // The GUI thread's longest stall while closing: a timer that should tick every 10 ms.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer meter;
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    meter.start(10);
    AnswerNextDialog("Yes");
    EXPECT_TRUE(m_frame->CloseProcedure());
    // The shutdown runs off the GUI thread, with the closing window shown meanwhile.
    auto* closing = m_frame->findChild<QWidget*>("closingWindow");
    ASSERT_NE(closing, nullptr);
    EXPECT_TRUE(closing->isVisible() || m_frame->IsClosed());
    TROV_WAIT_TRUE(m_frame->IsClosed(), 70000);
    const qint64 total = clock.elapsed();
    meter.stop();
    EXPECT_FALSE(m_a->session->IsRunning());
    EXPECT_FALSE(closing->isVisible());
    EXPECT_TRUE(view.isNull());
    std::printf("closing took %lld ms; the GUI thread's longest stall: %lld ms\n",
                static_cast<long long>(total), static_cast<long long>(longest));
    RecordProperty("close_ms", static_cast<int>(total));
    RecordProperty("longest_gui_stall_ms", static_cast<int>(longest));
    EXPECT_LT(longest, 5000);  // a generous bound: the shutdown itself may take a minute
    TROV_WAIT_TRUE(endedOn != nullptr, 10000);
    EXPECT_EQ(endedOn, QApplication::instance()->thread()->currentThreadId());
}

}  // namespace

namespace {

// The tools that reach other members: in the fixed set-up chat and sending stay on and there is
// no Wi-Fi setup or disk format; files dropped on a member of the members list open the send
// window with those files and that member; this PC's own entry takes no drop.
TEST_F(MainFrameTest, FilesDroppedOnAMemberOpenTheSendWindow) {
    m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_a->session, m_bridge, m_asker);
    m_frame->show();
    TROV_WAIT_TRUE(Members().size() == 2u, 10000);
    for (const char* name : {"frame_chat", "frame_send"})
        EXPECT_TRUE(m_frame->findChild<QAction*>(name)->isEnabled()) << name;
    for (const char* name : {"frame_wifiSetup", "frame_format"})
        EXPECT_FALSE(m_frame->findChild<QAction*>(name)->isEnabled()) << name;

    TrovTest::TempDir files;
    TrovTest::WriteFile(files / "a.txt", "a");
    const QString path = QString::fromStdString(files / "a.txt");
    QListWidget* list = m_frame->MembersList();
    const auto dropOn = [&](const std::string& ip) {
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            if (item->data(Qt::UserRole).toString().toStdString() != ip)
                continue;
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            const QPoint at = list->visualItemRect(item).center();
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &enter);
            QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &drop);
            return drop.isAccepted();
        }
        ADD_FAILURE() << "no member " << ip;
        return false;
    };
    EXPECT_FALSE(dropOn(kIpA));  // this PC
    EXPECT_EQ(m_frame->findChildren<TrovGui::CDataToMultiUsersDlg*>().size(), 0);
    ASSERT_TRUE(dropOn(kIpB));
    const auto windows = m_frame->findChildren<TrovGui::CDataToMultiUsersDlg*>();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.front()->Files(), QStringList{path});
    ASSERT_EQ(windows.front()->Members().size(), 1u);
    EXPECT_EQ(windows.front()->Members().front().ip.toStdString(), kIpB);
    windows.front()->close();
    TROV_WAIT_TRUE(m_frame->findChildren<TrovGui::CDataToMultiUsersDlg*>().empty(), 5000);
}

}  // namespace
