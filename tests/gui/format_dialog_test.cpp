// The disk format's window on the offscreen platform, driven by a scripted stage source: the
// stages as a checklist in order (also reported from another thread), the window refusing to
// close while the format runs, and each end's result box (text, caption, information icon)
// with the window's result; and the whole command on a running member (fake sysfs tree, a
// scripted daemon): confirmations, the window, the result, and nothing at all without a disk.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <thread>

#include "app/gui/FormatDlg.h"
#include "app/gui/GuiText.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/app/support/SessionProbe.h"
#include "tests/gui/support/GuiWait.h"
#include "tests/support/FakeSysfs.h"

using TrovApp::FormatOutcome;
using TrovApp::FormatResult;
using TrovApp::FormatStage;
using TrovGui::CFormatDlg;

namespace {

class ScriptedSource : public TrovGui::IFormatStageSource {
public:
    void Begin(TrovApp::FormatStageFn stage, TrovApp::FormatEndFn end) override {
        ++begun;
        this->stage = std::move(stage);
        this->end = std::move(end);
    }
    void Stage(FormatStage s) { stage(s, TrovApp::FormatStageTextId(s)); }
    void End(FormatResult r) {
        FormatOutcome o;
        o.result = r;
        o.message = TrovApp::FormatResultMessage(r);
        end(o);
    }
    int begun = 0;
    TrovApp::FormatStageFn stage;
    TrovApp::FormatEndFn end;
};

struct ResultBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;
};

// Reads and closes the next result box (a message box, not the format window itself).
void OnNextResultBox(ResultBox& out) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, &out] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        timer->stop();
        timer->deleteLater();
        out = {box->windowTitle(), box->text(), box->icon(), true};
        box->button(QMessageBox::Ok)->click();
    });
    timer->start(10);
}

QStringList States(const CFormatDlg& dlg) {
    QStringList s;
    for (int i = 0; i < dlg.Stages()->count(); ++i)
        s << dlg.Stages()->item(i)->data(Qt::UserRole).toString();
    return s;
}

}  // namespace

TEST(FormatDialog, ShowsTheStagesInOrderAndCannotBeClosedMeanwhile) {
    ScriptedSource src;
    CFormatDlg dlg(src);
    dlg.open();
    ASSERT_EQ(src.begun, 1);
    EXPECT_EQ(dlg.windowTitle(), TrovGui::UiText(10057));
    EXPECT_FALSE(dlg.windowTitle().startsWith('#'));  // the catalogue is loaded
    ASSERT_EQ(dlg.Stages()->count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dlg.Stages()->item(i)->text(),
                  TrovGui::UiText(TrovApp::FormatStageTextId(TrovApp::kFormatStages[i])));
    auto* bar = dlg.findChild<QProgressBar*>("formatBusy");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 0);  // busy: no percentage
    EXPECT_EQ(States(dlg),
              QStringList({"pending", "pending", "pending", "pending", "pending", "pending"}));

    src.Stage(FormatStage::Preparing);
    TROV_WAIT_EQ(States(dlg),
                 QStringList({"current", "pending", "pending", "pending", "pending", "pending"}),
                 10000);
    // From the command's own thread, as the real source reports.
    std::thread([&] {
        src.Stage(FormatStage::Unmounting);
        src.Stage(FormatStage::Formatting);
    }).join();
    TROV_WAIT_EQ(States(dlg),
                 QStringList({"done", "done", "current", "pending", "pending", "pending"}), 10000);

    // Neither a close request nor Escape ends it while the format runs.
    dlg.close();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.reject();
    QTest::qWait(50);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.IsRunning());

    src.Stage(FormatStage::Writing);
    src.Stage(FormatStage::Checking);
    src.Stage(FormatStage::Reopening);
    TROV_WAIT_EQ(States(dlg), QStringList({"done", "done", "done", "done", "done", "current"}),
                 10000);
    ResultBox box;
    OnNextResultBox(box);
    src.End(FormatResult::Done);
    TROV_WAIT_TRUE(!dlg.isVisible(), 10000);
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(States(dlg), QStringList({"done", "done", "done", "done", "done", "done"}));
}

TEST(FormatDialog, EachEndShowsItsResult) {
    struct Row {
        FormatResult result;
        uint32_t textId;
        int dialogResult;
        FormatStage lastStage;
    } rows[] = {
        {FormatResult::Done, 10233, QDialog::Accepted, FormatStage::Reopening},
        {FormatResult::Failed, 10234, QDialog::Rejected, FormatStage::Formatting},
        {FormatResult::InUse, 10235, QDialog::Rejected, FormatStage::Unmounting},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(TrovApp::FormatResultName(r.result));
        ScriptedSource src;
        CFormatDlg dlg(src);
        dlg.open();
        src.Stage(FormatStage::Preparing);
        src.Stage(r.lastStage);
        ResultBox box;
        OnNextResultBox(box);
        src.End(r.result);
        TROV_WAIT_TRUE(!dlg.isVisible(), 10000);
        ASSERT_TRUE(box.seen);
        EXPECT_EQ(box.title, TrovGui::UiText(10057));
        EXPECT_EQ(box.text, TrovGui::UiText(r.textId));
        EXPECT_EQ(box.icon, QMessageBox::Information);
        EXPECT_EQ(dlg.result(), r.dialogResult);
        EXPECT_FALSE(dlg.IsRunning());
        if (r.result != FormatResult::Done) {
            // The stage it ended in stays marked.
            EXPECT_EQ(
                dlg.Stages()->item(static_cast<int>(r.lastStage))->data(Qt::UserRole).toString(),
                "current");
        }
    }
}

namespace {

// Plays the daemon: a DiskFormat record gets a status file that ends with "done".
class DoneDaemon : public TrovApp::IServiceSender {
public:
    bool Send(const TrovApp::ServiceRecord& r) override {
        if (r.kind == TrovApp::ServiceRecordKind::DiskFormat)
            TrovTest::WriteFile(r.path + "/status",
                                "unmounting\nformatting\nwriting\nchecking\ndone\n");
        ++sent;
        return true;
    }
    std::atomic<int> sent{0};
};

}  // namespace

TEST(FormatDialog, TheWholeCommandOnAMember) {
    TrovTest::ScriptedAsker asker;
    asker.Script(TrovApp::QuestionId::Confirm, TrovApp::Reply{TrovApp::Answer::Yes, {}, false});
    const uint32_t port = 30000 + static_cast<uint32_t>((getpid() + 7717) % 20000);
    auto member = TrovTest::StartTestMember("127.67.0.2", "127.67.1.2", port, {}, {}, &asker);
    ASSERT_TRUE(member->session->IsRunning());
    TrovTest::FakeSysfs sys;
    DoneDaemon daemon;
    QWidget parent;
    auto options = [&](const std::string& root) {
        TrovApp::DiskFormatOptions o;
        o.usbSysRoot = root;
        o.usbMountInfo = "\n";
        o.sender = &daemon;
        o.remount = [](const std::string&, const std::string&) { return true; };
        return o;
    };

    auto confirmations = [&] {
        std::vector<uint32_t> ids;
        for (const auto& q : asker.Asked())
            if (q.id == TrovApp::QuestionId::Confirm)
                ids.push_back(q.textId);
        return ids;
    };
    // No device disk: nothing is asked or shown, and the command ends by itself.
    TrovGui::RunDiskFormat(*member->session, &parent, options(sys.root()));
    TROV_WAIT_TRUE(parent.findChild<QObject*>("formatCommand") == nullptr, 10000);
    EXPECT_TRUE(confirmations().empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    TrovTest::AddDeviceDisk(sys, "1-1", "sdx", "8:0", "8:1");
    ResultBox box;
    OnNextResultBox(box);
    TrovGui::RunDiskFormat(*member->session, &parent, options(sys.root()));
    TROV_WAIT_TRUE(box.seen, 20000);
    EXPECT_EQ(box.text, TrovGui::UiText(10233));
    EXPECT_EQ(confirmations(), (std::vector<uint32_t>{10801, 10800}));
    EXPECT_EQ(daemon.sent.load(), 1);
    // The window and the command are gone once the result was seen.
    TROV_WAIT_TRUE(parent.findChild<CFormatDlg*>() == nullptr, 10000);
    TROV_WAIT_TRUE(parent.findChild<QObject*>("formatCommand") == nullptr, 10000);
    EXPECT_FALSE(member->session->DiskFormatRunning());
}
