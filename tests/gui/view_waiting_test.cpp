// A member that stops answering while its view navigates: a loopback server that accepts and
// then stays silent stands for a member whose process was stopped. The view says at once
// that it waits (no old list under the new path), a new place stops the command under way,
// the command's time limit ends in the "not answering" page with Retry, and once a real
// member answers at that address Retry lists the place. The properties dialog waits and
// fails the same way, and closing a view stops its waiting command.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/gui/DialogAsker.h"
#include "app/gui/EntryModel.h"
#include "app/gui/MainFrame.h"
#include "app/gui/MemberView.h"
#include "app/gui/PropertiesDialog.h"
#include "app/gui/SessionBridge.h"
#include "app/gui/ViewList.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/gui/support/GuiWait.h"

namespace {

using TrovGui::CMemberView;

const std::string kIpA = "127.67.0.2";
const std::string kIpC = "127.67.0.4";

// Accepts every connection on ip:port, reads what comes and never answers. Counts the
// connections it took and those the other side has closed.
class SilentServer {
public:
    SilentServer(const std::string& ip, uint16_t port) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        m_ok = ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               ::listen(m_listen, 16) == 0;
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { Loop(); });
    }
    ~SilentServer() { Stop(); }
    void Stop() {
        if (!m_thread.joinable())
            return;
        const uint64_t one = 1;
        (void)::write(m_stop, &one, sizeof one);
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
        ::close(m_listen);
        ::close(m_stop);
    }
    bool Ok() const { return m_ok; }
    int Accepted() const { return m_accepted.load(); }
    int Closed() const { return m_closed.load(); }

private:
    void Loop() {
        std::vector<int> open;
        for (;;) {
            std::vector<pollfd> fds{{m_stop, POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (int fd : open)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents != 0)
                break;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    open.push_back(fd);
                    m_fds.push_back(fd);
                    ++m_accepted;
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                char buf[4096];
                if (::read(fds[i].fd, buf, sizeof buf) <= 0) {
                    ++m_closed;
                    open.erase(std::find(open.begin(), open.end(), fds[i].fd));
                }
            }
        }
    }
    int m_listen = -1;
    int m_stop = -1;
    bool m_ok = false;
    std::vector<int> m_fds;
    std::atomic<int> m_accepted{0}, m_closed{0};
    std::thread m_thread;
};

class ViewWaitingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = 30000 + static_cast<uint32_t>((getpid() + 4913) % 20000);
        TrovUtil::Timing timing;
        // The stopped member's command ends at its receive limit: short here.
        timing.socketRecvLimitMs = 4000;
        timing.socketSendLimitMs = 4000;
        m_a = TrovTest::StartTestMember(kIpA, "127.67.1.2", m_port, {kIpA}, timing);
        m_a->session->AddObserver(&m_bridge);
        m_frame = std::make_unique<TrovGui::CTrovMainFrame>(*m_a->session, m_bridge, m_asker);
        m_frame->show();
    }
    void TearDown() override {
        m_frame.reset();
        for (auto* m : {m_a.get(), m_c.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }
    static QString StateText(CMemberView* v) { return v->findChild<QLabel*>("stateText")->text(); }

    uint32_t m_port = 0;
    std::unique_ptr<TrovTest::TestMember> m_a, m_c;
    TrovGui::CSessionBridge m_bridge;
    TrovGui::CDialogAsker m_asker;
    std::unique_ptr<TrovGui::CTrovMainFrame> m_frame;
};

TEST_F(ViewWaitingTest, WaitsThenNotAnsweringThenRetryRecovers) {
    SilentServer silent(kIpC, static_cast<uint16_t>(m_port));
    ASSERT_TRUE(silent.Ok());
    CMemberView* view = m_frame->OpenMemberView(QString::fromStdString(kIpC), "C");
    QSignalSpy listed(view, &CMemberView::listed);
    // At once: waiting, with the busy cursor and the member named.
    EXPECT_EQ(view->ViewState(), CMemberView::State::Waiting);
    EXPECT_EQ(view->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(view->List()->isEnabled());
    EXPECT_TRUE(view->findChild<QLabel*>("status")->text().contains("C"));
    TROV_WAIT_EQ(silent.Accepted(), 1, 10000);

    // Another place: the path shows it over an empty list at once, and the silent command
    // under way is stopped (its connection closes long before its limit).
    view->Navigate("My Box");
    EXPECT_EQ(view->findChild<QLineEdit*>("path")->text(), "/My Box");
    EXPECT_EQ(view->Model()->rowCount(), 0);
    EXPECT_EQ(view->ViewState(), CMemberView::State::Waiting);
    TROV_WAIT_EQ(silent.Closed(), 1, 2000);

    // The limit: the page says the member is not answering, with Retry.
    ASSERT_TRUE(listed.wait(30000));
    EXPECT_FALSE(listed.last().at(0).toBool());
    EXPECT_EQ(view->ViewState(), CMemberView::State::Failed);
    EXPECT_TRUE(StateText(view).contains("C is not answering")) << StateText(view).toStdString();
    auto* retry = view->findChild<QPushButton*>("retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(view->findChild<QLineEdit*>("path")->text(), "/My Box");
    EXPECT_EQ(view->Model()->rowCount(), 0);
    EXPECT_NE(view->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(view->findChild<QAction*>("newFolder")->isEnabled());

    // The properties of an item there wait the same way, and fail the same way.
    {
        TrovGui::CPropertiesDialog props(*m_a->session, kIpC, "C", "My Box\\a.txt");
        QSignalSpy loaded(&props, &TrovGui::CPropertiesDialog::loaded);
        auto* text = props.findChild<QLabel*>("error");
        EXPECT_TRUE(text->text().contains("C")) << text->text().toStdString();
        EXPECT_FALSE(text->isHidden());
        ASSERT_TRUE(loaded.wait(30000));
        EXPECT_FALSE(loaded.last().at(0).toBool());
        EXPECT_TRUE(text->text().contains("C is not answering")) << text->text().toStdString();
        EXPECT_FALSE(props.findChild<QPushButton*>("retry")->isHidden());
    }

    // The member answers again (a real one at that address): Retry lists the place.
    silent.Stop();
    m_c = TrovTest::StartTestMember(kIpC, "127.67.1.4", m_port, {kIpC});
    TrovTest::MakeDirs(m_c->Drive() + "/My Box");
    TrovTest::WriteFile(m_c->Drive() + "/My Box/notes.txt", "notes");
    retry->click();
    EXPECT_EQ(view->ViewState(), CMemberView::State::Waiting);
    ASSERT_TRUE(listed.wait(10000));
    ASSERT_TRUE(listed.last().at(0).toBool());
    EXPECT_EQ(view->ViewState(), CMemberView::State::Shown);
    EXPECT_TRUE(view->List()->isEnabled());
    EXPECT_GE(view->Model()->Find("notes.txt"), 0);
    EXPECT_EQ(view->CurrentFolder(), "My Box");
    EXPECT_FALSE(view->findChild<QWidget*>("statePage")->isVisible());
}

// Closing a view whose member is silent stops the command at once: the window does not wait
// for the limit.
TEST_F(ViewWaitingTest, ClosingTheViewStopsTheWaitingCommand) {
    SilentServer silent(kIpC, static_cast<uint16_t>(m_port));
    ASSERT_TRUE(silent.Ok());
    CMemberView* view = m_frame->OpenMemberView(QString::fromStdString(kIpC), "C");
    TROV_WAIT_EQ(silent.Accepted(), 1, 10000);
    QPointer<CMemberView> alive(view);
    for (QMdiSubWindow* w : m_frame->ViewArea()->subWindowList()) {
        if (w->widget() == view)
            w->close();
    }
    TROV_WAIT_TRUE(alive.isNull(), 2000);
    TROV_WAIT_EQ(silent.Closed(), 1, 2000);
}

}  // namespace
