// The send pane, the member selection and the receive-folder settings on the offscreen
// platform, driven through their widgets. Three members run as sessions in this process on
// loopback addresses (fixed set-up); "A" is this PC. Files reach the pane as a synthesized
// drop of a text/uri-list; the jobs' questions go to the dialogs of a CDialogAsker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <memory>

#include "app/gui/DataToMultiUsersDlg.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/GuiText.h"
#include "app/gui/MemberSelectDialog.h"
#include "app/gui/RecvBoxSettingDlg.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/gui/support/DialogDriver.h"
#include "tests/support/TempDir.h"
#include "util/config/IniFile.h"

using TrovApp::SendResult;
using TrovGui::CDataToMultiUsersDlg;
using TrovGui::CMemberSelectDialog;
using TrovGui::CRecvBoxSettingDlg;
using TrovGui::UiText;
using TrovTest::AnswerNextDialog;
using TrovTest::OnNextDialog;
using TrovTest::TestMember;

namespace {

const std::string kIpA = "127.77.0.2";
const std::string kIpB = "127.77.0.3";
const std::string kIpC = "127.77.0.4";

// Drops the paths on the widget as a file manager does.
void DropFiles(QWidget* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

class SendDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = 30000 + static_cast<uint32_t>((getpid() + 5231) % 20000);
        const std::vector<std::string> all = {kIpA, kIpB, kIpC};
        m_b = TrovTest::StartTestMember(kIpB, "127.77.1.3", m_port, all);
        m_c = TrovTest::StartTestMember(kIpC, "127.77.1.4", m_port, all);
        // Start-up's own questions take their defaults; the jobs' go to the dialogs.
        m_a = TrovTest::StartTestMember(kIpA, "127.77.1.2", m_port, all, {}, &m_forward);
        m_forward.target = &m_asker;
        ASSERT_TRUE(m_a->session->IsRunning() && m_b->session->IsRunning() &&
                    m_c->session->IsRunning());
        // Discovery has found B and C (and this PC itself, which the selection leaves out).
        ASSERT_TRUE(QTest::qWaitFor([&] { return OnlineIps().size() == 3; }, 15000))
            << OnlineIps().size();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "sendSummary")
                delete w;
        }
        for (auto* m : {m_a.get(), m_b.get(), m_c.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }
    std::vector<std::string> OnlineIps() {
        std::vector<TrovCore::CMember> online;
        m_a->session->Run(
            [&] { return TrovCore::CMemberManager::Instance().GetOnlineMembers(online); });
        std::vector<std::string> ips;
        for (const auto& m : online)
            ips.push_back(m.GetIP());
        return ips;
    }
    static TrovCore::CUser UserOf(TestMember& m) {
        return m.session->Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
    }
    static TrovGui::ChosenMember Chosen(TestMember& m) {
        const TrovCore::CUser u = UserOf(m);
        return {QString::fromStdString(u.GetID()), QString::fromStdString(u.GetName()),
                QString::fromStdString(m.ip)};
    }
    static std::string RecvFolder(TestMember& m) { return m.session->Global().strRecvPath.Value(); }
    // The notice A's user sends, as the member's day file stores it.
    std::string Notice() {
        std::string text = TrovUtil::LoadText(10172);
        return text.replace(text.find("%s"), 2, UserOf(*m_a).GetName()).substr(0, 30);
    }
    // Clicks OK and waits for the end of the send; the dialog is gone afterwards.
    static TrovGui::SendSummary SendAndWait(CDataToMultiUsersDlg* dlg) {
        QPointer<CDataToMultiUsersDlg> alive(dlg);
        QSignalSpy finished(dlg, &CDataToMultiUsersDlg::sendFinished);
        dlg->findChild<QPushButton*>("Ok")->click();
        EXPECT_TRUE(dlg->IsSending());
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_TRUE(finished.wait(60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
        if (finished.isEmpty())
            return {};
        return finished.first().at(0).value<TrovGui::SendSummary>();
    }

    uint32_t m_port = 0;
    std::unique_ptr<TestMember> m_a, m_b, m_c;
    TrovGui::CDialogAsker m_asker;
    struct ForwardingAsker : TrovApp::IAskUser {
        std::atomic<TrovApp::IAskUser*> target{nullptr};
        void Ask(const TrovApp::Question& q, Done done) override {
            if (TrovApp::IAskUser* t = target.load())
                t->Ask(q, std::move(done));
            else
                done(TrovApp::Reply{q.safeDefault, q.values, false});
        }
    } m_forward;
};

// Files dropped from a file manager and two members chosen in the member selection: each
// member's receive folder gets the files and its chat day file the notice; the pane closes
// itself and reports both as told.
TEST_F(SendDialogTest, DroppedFilesReachTwoChosenMembers) {
    TrovTest::TempDir local;
    TrovTest::WriteFile(local / "report.pdf", "pdf bytes");
    TrovTest::MakeDirs(local / "photos");
    TrovTest::WriteFile(local / "photos/beach.jpg", "jpeg");
    auto* dlg = new CDataToMultiUsersDlg(*m_a->session);
    dlg->show();
    DropFiles(dlg->DropArea(), {QUrl::fromLocalFile(QString::fromStdString(local / "report.pdf")),
                                QUrl::fromLocalFile(QString::fromStdString(local / "photos")),
                                QUrl("http://example.invalid/not-local.txt")});
    EXPECT_EQ(dlg->Files(), (QStringList{QString::fromStdString(local / "report.pdf"),
                                         QString::fromStdString(local / "photos")}));
    // The same file again is listed once.
    DropFiles(dlg->DropArea(), {QUrl::fromLocalFile(QString::fromStdString(local / "report.pdf"))});
    EXPECT_EQ(dlg->Files().size(), 2);

    OnNextDialog([](QWidget* modal) {
        auto* select = qobject_cast<CMemberSelectDialog*>(modal);
        ASSERT_NE(select, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return select->Loaded(); }, 5000));
        auto* list = select->findChild<QListWidget*>("members");
        ASSERT_EQ(list->count(), 2);
        list->selectAll();
        select->findChild<QPushButton*>("Ok")->click();
    });
    dlg->findChild<QPushButton*>("addMembers")->click();
    ASSERT_EQ(dlg->Members().size(), 2u);

    const TrovGui::SendSummary summary = SendAndWait(dlg);
    ASSERT_EQ(summary.members.size(), 2u);
    for (const auto& e : summary.members)
        EXPECT_EQ(e.result, SendResult::Notified) << e.name.toStdString();
    EXPECT_FALSE(summary.AnyFailed());
    for (TestMember* m : {m_b.get(), m_c.get()}) {
        SCOPED_TRACE(m->ip);
        EXPECT_EQ(TrovTest::ReadFile(RecvFolder(*m) + "/report.pdf"), "pdf bytes");
        EXPECT_EQ(TrovTest::ReadFile(RecvFolder(*m) + "/photos/beach.jpg"), "jpeg");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return TrovTest::ChatDayFiles(*m).find(Notice()) != std::string::npos; }, 3000))
            << TrovTest::ChatDayFiles(*m);
    }
    // Nothing failed: no summary window.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), "sendSummary");
}

// OK without a member, then without a file: an error box titled like the pane, and the pane
// stays as it is.
TEST_F(SendDialogTest, RefusesWithoutMemberOrFile) {
    auto* dlg = new CDataToMultiUsersDlg(*m_a->session);
    QPointer<CDataToMultiUsersDlg> alive(dlg);
    dlg->show();
    TrovTest::TempDir local;
    TrovTest::WriteFile(local / "a.txt", "a");
    struct Case {
        bool member;
        bool file;
        uint32_t text;
    };
    for (const Case c :
         {Case{false, true, 10218}, Case{false, false, 10218}, Case{true, false, 10219}}) {
        SCOPED_TRACE(c.text);
        if (c.member)
            dlg->AddMembers({Chosen(*m_b)});
        if (c.file)
            dlg->AddFiles({QString::fromStdString(local / "a.txt")});
        QString text, caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        OnNextDialog([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            box->findChild<QAbstractButton*>("Ok")->click();
        });
        dlg->findChild<QPushButton*>("Ok")->click();
        EXPECT_EQ(text, UiText(c.text));
        EXPECT_EQ(caption, dlg->windowTitle());
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_FALSE(dlg->IsSending());
        EXPECT_TRUE(dlg->isVisible());
        // Empty the pane for the next case.
        dlg->findChild<QListWidget*>("files")->clear();
        dlg->findChild<QListWidget*>("members")->clear();
    }
    dlg->findChild<QPushButton*>("Cancel")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
}

// B already holds the file; "don't copy" for all leaves it as it was and B gets no notice,
// while C receives the file and is told. Nobody failed, so no summary window.
TEST_F(SendDialogTest, SkippedForAllMeansNoNotice) {
    TrovTest::TempDir local;
    TrovTest::WriteFile(local / "plan.txt", "new plan");
    TrovTest::WriteFile(RecvFolder(*m_b) + "/plan.txt", "old plan");
    auto* dlg = new CDataToMultiUsersDlg(*m_a->session);
    dlg->AddFiles({QString::fromStdString(local / "plan.txt")});
    dlg->AddMembers({Chosen(*m_b), Chosen(*m_c)});
    dlg->show();
    const std::string before = TrovTest::ChatDayFiles(*m_b);
    AnswerNextDialog("DontCopy", true);
    const TrovGui::SendSummary summary = SendAndWait(dlg);
    ASSERT_EQ(summary.members.size(), 2u);
    EXPECT_EQ(summary.members[0].result, SendResult::Skipped);
    EXPECT_EQ(summary.members[1].result, SendResult::Notified);
    EXPECT_EQ(TrovTest::ReadFile(RecvFolder(*m_b) + "/plan.txt"), "old plan");
    EXPECT_EQ(TrovTest::ReadFile(RecvFolder(*m_c) + "/plan.txt"), "new plan");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return TrovTest::ChatDayFiles(*m_c).find(Notice()) != std::string::npos; }, 3000));
    QTest::qWait(100);
    EXPECT_EQ(TrovTest::ChatDayFiles(*m_b), before);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), "sendSummary");
}

// The frame going away cancels a send under way: the pane still ends and reports, shows no
// summary window, and nothing is delivered or announced.
TEST_F(SendDialogTest, CancelEndsTheSendQuietly) {
    TrovTest::TempDir local;
    TrovTest::WriteFile(local / "plan.txt", "new plan");
    TrovTest::WriteFile(RecvFolder(*m_b) + "/plan.txt", "old plan");
    auto* dlg = new CDataToMultiUsersDlg(*m_a->session);
    dlg->AddFiles({QString::fromStdString(local / "plan.txt")});
    dlg->AddMembers({Chosen(*m_b)});
    dlg->show();
    const std::string before = TrovTest::ChatDayFiles(*m_b);
    // Cancelled while the job waits for its answer.
    OnNextDialog([dlg](QWidget* modal) {
        dlg->Cancel();
        modal->findChild<QAbstractButton*>("KeepBoth")->click();
    });
    const TrovGui::SendSummary summary = SendAndWait(dlg);
    ASSERT_EQ(summary.members.size(), 1u);
    EXPECT_EQ(summary.members[0].result, SendResult::Failed);
    EXPECT_EQ(TrovTest::ReadFile(RecvFolder(*m_b) + "/plan.txt"), "old plan");
    QTest::qWait(100);
    EXPECT_EQ(TrovTest::ChatDayFiles(*m_b), before);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), "sendSummary");
}

// A member that cannot be reached fails in its own job; the summary window says so.
TEST_F(SendDialogTest, FailedMemberShowsSummary) {
    TrovTest::TempDir local;
    TrovTest::WriteFile(local / "x.txt", "x");
    m_c->session->Shutdown();  // C is still listed as online, but nobody answers
    auto* dlg = new CDataToMultiUsersDlg(*m_a->session);
    dlg->AddFiles({QString::fromStdString(local / "x.txt")});
    dlg->AddMembers({Chosen(*m_b), Chosen(*m_c)});
    dlg->show();
    // The job's error question: give up on C.
    bool asked = false;
    OnNextDialog([&](QWidget* modal) {
        asked = true;
        auto* cancel = modal->findChild<QAbstractButton*>("Cancel");
        ASSERT_NE(cancel, nullptr);
        cancel->click();
    });
    const TrovGui::SendSummary summary = SendAndWait(dlg);
    EXPECT_TRUE(asked);
    ASSERT_EQ(summary.members.size(), 2u);
    EXPECT_EQ(summary.members[0].result, SendResult::Notified);
    EXPECT_EQ(summary.members[1].result, SendResult::Failed);
    QMessageBox* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "sendSummary")
            shown = qobject_cast<QMessageBox*>(w);
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->isModal());
    EXPECT_EQ(shown->text(), summary.Text());
    EXPECT_TRUE(shown->text().contains(Chosen(*m_c).name));
}

// The member selection lists the online members only, without this PC and the excluded ones,
// with their state, and keeps the user's choice across its refreshes.
TEST_F(SendDialogTest, MemberSelectionListsOnlineMembersOnly) {
    m_a->session->Run([] {
        return TrovCore::CMemberManager::Instance().AddMember(TrovCore::CMember(
            "ghost-id", "127.77.0.9", "Ghost", 0, 0, 0, 0, 0, 2, "/tmp/none", "/tmp/none"));
    });
    const TrovGui::ChosenMember b = Chosen(*m_b);
    CMemberSelectDialog select(*m_a->session, "Choose", nullptr, {Chosen(*m_c).id});
    QSignalSpy refreshed(&select, &CMemberSelectDialog::listRefreshed);
    select.show();
    ASSERT_TRUE(refreshed.wait(5000));
    auto* list = select.findChild<QListWidget*>("members");
    auto* ok = select.findChild<QPushButton*>("Ok");
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().startsWith(b.name));
    EXPECT_TRUE(list->item(0)->text().contains(UiText(10100)));
    EXPECT_FALSE(ok->isEnabled());
    list->item(0)->setSelected(true);
    EXPECT_TRUE(ok->isEnabled());
    ASSERT_TRUE(refreshed.wait(5000));  // the next refresh keeps the choice
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->isSelected());
    const auto chosen = select.Chosen();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].id, b.id);
    EXPECT_EQ(chosen[0].name, b.name);
    EXPECT_EQ(chosen[0].ip, b.ip);
}

// The receive folder: the user's name for the default; Browse... and OK refuse a folder that
// cannot be written (10221, also for root) and a relative text (10205), each in an error box
// titled like the dialog; a writable folder is taken and written to the settings.
TEST_F(SendDialogTest, ReceiveFolderSettings) {
    const std::string userName = UserOf(*m_a).GetName();
    const std::string original = RecvFolder(*m_a);
    TrovTest::TempDir chosen;
    const std::string aFile = chosen / "plain-file";
    TrovTest::WriteFile(aFile, "not a folder");

    CRecvBoxSettingDlg dlg(*m_a->session);
    QSignalSpy loaded(&dlg, &CRecvBoxSettingDlg::loaded);
    dlg.show();
    ASSERT_TRUE(dlg.Loaded() || loaded.wait(5000));
    auto* edit = dlg.findChild<QLineEdit*>("folder");
    EXPECT_EQ(edit->text().toStdString(), userName);

    const auto expectError = [&](uint32_t textId) {
        OnNextDialog([&dlg, textId](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), UiText(textId));
            EXPECT_EQ(box->windowTitle(), dlg.windowTitle());
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            box->findChild<QAbstractButton*>("Ok")->click();
        });
    };
    // Browse...: a refused choice leaves the edit alone.
    QString offered;
    dlg.chooseFolder = [&](QWidget*, const QString&) { return offered; };
    QSignalSpy checked(&dlg, &CRecvBoxSettingDlg::browseChecked);
    for (const std::string& bad : {std::string("/proc"), aFile}) {
        SCOPED_TRACE(bad);
        offered = QString::fromStdString(bad);
        expectError(10221);
        dlg.findChild<QPushButton*>("browse")->click();
        ASSERT_TRUE(checked.wait(5000));
        EXPECT_EQ(checked.takeFirst().at(0).toUInt(), 10221u);
        EXPECT_EQ(edit->text().toStdString(), userName);
    }
    offered = QString::fromStdString(chosen.path());
    dlg.findChild<QPushButton*>("browse")->click();
    ASSERT_TRUE(checked.wait(5000));
    EXPECT_EQ(edit->text().toStdString(), chosen.path());

    // OK: refusals keep the dialog open and the folder as it was.
    QSignalSpy applied(&dlg, &CRecvBoxSettingDlg::applied);
    struct Case {
        std::string text;
        uint32_t textId;
    };
    for (const Case& c : {Case{"/proc", 10221}, Case{"relative/folder", 10205}}) {
        SCOPED_TRACE(c.text);
        edit->setText(QString::fromStdString(c.text));
        expectError(c.textId);
        dlg.findChild<QPushButton*>("Ok")->click();
        ASSERT_TRUE(applied.wait(5000));
        EXPECT_EQ(applied.takeFirst().at(0).toUInt(), c.textId);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(RecvFolder(*m_a), original);
    }
    edit->setText(QString::fromStdString(chosen.path()));
    dlg.findChild<QPushButton*>("Ok")->click();
    ASSERT_TRUE(applied.wait(5000));
    EXPECT_EQ(applied.takeFirst().at(0).toUInt(), 0u);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(RecvFolder(*m_a), chosen.path());
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileString("MISC", "DATARECV_PATH_SERVER", "",
                                                   m_a->home / "Misc.ini", 260),
              chosen.path());
}

}  // namespace
