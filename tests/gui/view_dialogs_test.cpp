// The member view's dialogs on the offscreen platform: the properties of a file and of a
// folder of another member (the tree counted live, and a count ended at once by closing the
// dialog), the copy and move to folder choice (the members, the lazily listed folder tree,
// the destination as the copy job takes it) and this PC's disk information, together with the
// size texts they share. Members run as sessions in this process on loopback addresses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "app/commands/CommandErrorText.h"
#include "app/fileops/FileOpeMgr.h"
#include "app/gui/CopyToFolderDialog.h"
#include "app/gui/DiskInfoDialog.h"
#include "app/gui/GuiText.h"
#include "app/gui/PropertiesDialog.h"
#include "app/gui/SizeText.h"
#include "core/protocol/Codes.h"
#include "core/protocol/FileProperty.h"
#include "core/protocol/Packet.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/gui/support/DialogDriver.h"

namespace {

const std::string kIpA = "127.71.0.2";
const std::string kLoopA = "127.71.1.2";
const std::string kIpB = "127.71.0.3";
const std::string kLoopB = "127.71.1.3";
const std::string kIpCounting = "127.71.0.9";  // a member whose count never ends

// Sizes in bytes, KB, MB and GB with up to four decimals; a value that rounds to 1024 of a
// unit moves to the next one, and GB is the largest.
TEST(SizeText, FormatsBytesKbMbGbWithUpToFourDecimals) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {532, "532 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1340, "1.3086 KB"},
        {1048575, "1023.999 KB"},
        {1073741800, "1 GB"},  // 1023.99997 MB rounds to 1024 MB: a whole
                               // GB
        {2400016, "2.2888 MB"},
        {5ull << 30, "5 GB"},
        {2400000000ull, "2.2352 GB"},
        {1ull << 40, "1024 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrovGui::SizeText(c.bytes, QLocale::c()).toStdString(), c.text) << c.bytes;
    // The locale's decimal separator.
    EXPECT_EQ(TrovGui::SizeText(1536, QLocale(QLocale::German)).toStdString(), "1,5 KB");
}

// The typed folder: trimmed, made relative with a leading backslash, then in the form of the
// views' paths; absolute paths stay; nothing at all names no folder.
TEST(CopyToFolder, TargetFolderRules) {
    const struct {
        const char* typed;
        const char* folder;
    } cases[] = {
        {"Docs", "Docs"},
        {" \\Docs ", "Docs"},
        {"My Box\\x", "My Box\\x"},
        {"\tMy Box/x/y\\ ", "My Box\\x\\y"},
        {"My Box\\\\x\\", "My Box\\x"},
        {"/srv/receive/", "/srv/receive"},
        {"   ", ""},
        {"\\", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrovGui::CCopyToFolderDialog::NormalizeFolder(QString::fromUtf8(c.typed)),
                  c.folder)
            << c.typed;
}

TEST(DiskInfo, ReadsTheSizesOfAMemberText) {
    uint64_t total = 0, free = 0;
    EXPECT_TRUE(TrovGui::CDiskInfoDialog::ParseDiskSizes(
        "<?xml version=\"1.0\" ?><member id=\"u\" name=\"A &amp; B\" "
        "disk_total_size=\"18446744073709551615\" disk_free_size=\"7\" />",
        total, free));
    EXPECT_EQ(total, UINT64_MAX);
    EXPECT_EQ(free, 7u);
    EXPECT_FALSE(
        TrovGui::CDiskInfoDialog::ParseDiskSizes("<member disk_total_size=\"1\"/>", total, free));
    EXPECT_FALSE(TrovGui::CDiskInfoDialog::ParseDiskSizes("not a member text", total, free));
}

// A member that answers a property question of a folder with ever growing counts and never
// ends its count: only a cancel ends the command.
class EndlessCountMember {
public:
    EndlessCountMember(const std::string& ip, uint32_t port) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
        m_bListening = bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       listen(m_listen, 4) == 0;
        if (m_bListening)
            m_thread = std::thread([this] { Serve(); });
    }
    ~EndlessCountMember() {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        close(m_listen);
    }
    bool Listening() const { return m_bListening; }
    // The questioner has closed its connection after the count had begun.
    bool Dropped() const { return m_bDropped; }
    uint32_t Answers() const { return m_nAnswers; }

private:
    bool Ready(int fd) {
        while (!m_bStop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    bool ReadPacket(int fd, uint8_t* cmd = nullptr) {
        uint8_t head[TrovCore::PACKET_HEADER_SIZE];
        size_t got = 0;
        std::vector<uint8_t> body;
        while (got < sizeof head) {
            if (!Ready(fd))
                return false;
            const ssize_t n = recv(fd, head + got, sizeof head - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        TrovCore::Packet p;
        TrovCore::ReadPacketHeader(head, sizeof head, p);
        if (cmd != nullptr)
            *cmd = p.cmd;
        body.resize(p.len);
        for (got = 0; got < p.len;) {
            if (!Ready(fd))
                return false;
            const ssize_t n = recv(fd, body.data() + got, p.len - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    void Serve() {
        while (!m_bStop) {
            if (!Ready(m_listen))
                return;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            uint32_t n = 0;
            // The request, then one growing record per go-on packet of the questioner. Any
            // other question (the folder listing) finds nothing.
            uint8_t cmd = 0;
            bool open = ReadPacket(fd, &cmd);
            if (open && cmd != TrovCore::CMD_GET_FILE_PROPERTY) {
                const uint8_t code = TrovCore::NOT_FOUND;
                TrovCore::Packet p;
                p.cmd = cmd;
                p.type = TrovCore::PACKET_ERROR;
                p.len = 1;
                p.data = &code;
                const std::vector<uint8_t> bytes = TrovCore::SerialisePacket(p);
                send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                ReadPacket(fd);  // the questioner's end
                close(fd);
                continue;
            }
            while (open && !m_bStop) {
                TrovCore::StFileProperty record;
                record.kind = TrovCore::StFileProperty::KIND_FOLDER;
                n += 50;
                record.fileCount = n;
                record.folderCount = n / 10;
                record.size = uint64_t{n} * 1000;
                uint8_t data[TrovCore::StFileProperty::kSize];
                record.ToBytes(data);
                TrovCore::Packet p;
                p.cmd = TrovCore::CMD_GET_FILE_PROPERTY;
                p.type = TrovCore::PACKET_DATA;
                p.len = sizeof data;
                p.data = data;
                const std::vector<uint8_t> bytes = TrovCore::SerialisePacket(p);
                open = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(bytes.size());
                ++m_nAnswers;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                open = open && ReadPacket(fd);
            }
            if (!m_bStop && n > 0)
                m_bDropped = true;
            close(fd);
        }
    }

    int m_listen = -1;
    bool m_bListening = false;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDropped{false};
    std::atomic<uint32_t> m_nAnswers{0};
    std::thread m_thread;
};

class ViewDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = 30000 + static_cast<uint32_t>((getpid() + 2729) % 20000);
        m_b = TrovTest::StartTestMember(kIpB, kLoopB, m_port, {kIpA, kIpB});
        m_a = TrovTest::StartTestMember(kIpA, kLoopA, m_port, {kIpA, kIpB});
    }
    void TearDown() override {
        for (auto* m : {m_a.get(), m_b.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }
    template <class Dialog>
    QString Text(Dialog& d, const char* name) {
        auto* label = d.template findChild<QLabel*>(name);
        EXPECT_NE(label, nullptr) << name;
        return label ? label->text() : QString();
    }

    uint32_t m_port = 0;
    std::unique_ptr<TrovTest::TestMember> m_a, m_b;
};

// A file of another member: its kind, its exact size and its times in the locale's form; the
// hidden attribute from its folder (the folder's ".hidden" list); a missing item shows the
// error text of its result.
TEST_F(ViewDialogsTest, PropertiesOfAFileOnAnotherMember) {
    const std::string file = m_b->Drive() + "/My Box/report.txt";
    TrovTest::WriteFile(file, std::string(3000, 'r'));
    TrovTest::WriteFile(m_b->Drive() + "/My Box/secret.txt", "s");
    TrovTest::WriteFile(m_b->Drive() + "/My Box/.hidden", "secret.txt\n");
    const QDateTime modified(QDate(2021, 6, 15), QTime(10, 20, 30));  // local time
    const timespec times[2] = {{modified.toSecsSinceEpoch(), 0}, {modified.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    TrovGui::CPropertiesDialog dialog(*m_a->session, kIpB, "B", "My Box\\report.txt");
    QSignalSpy loaded(&dialog, &TrovGui::CPropertiesDialog::loaded);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() == 1; }, 10000));
    EXPECT_TRUE(loaded[0][0].toBool()) << loaded[0][1].toInt();
    EXPECT_EQ(Text(dialog, "type"), TrovGui::UiText(10137));
    EXPECT_TRUE(Text(dialog, "size").contains(TrovGui::ByteCountText(3000)))
        << Text(dialog, "size").toStdString();
    EXPECT_TRUE(Text(dialog, "size").startsWith(TrovGui::SizeText(3000)));
    // The member's local time, shown as that wall-clock time.
    EXPECT_EQ(Text(dialog, "modified"), QLocale().toString(modified, QLocale::ShortFormat));
    EXPECT_FALSE(Text(dialog, "created").isEmpty());
    EXPECT_FALSE(dialog.findChild<QLabel*>("contains")->isVisibleTo(&dialog));
    EXPECT_TRUE(Text(dialog, "location").startsWith("B"));
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("hidden")->isChecked());

    TrovGui::CPropertiesDialog secret(*m_a->session, kIpB, "B", "My Box\\secret.txt");
    auto* hidden = secret.findChild<QCheckBox*>("hidden");
    EXPECT_TRUE(QTest::qWaitFor([&] { return hidden->isChecked(); }, 10000));

    TrovGui::CPropertiesDialog missing(*m_a->session, kIpB, "B", "My Box\\gone.txt");
    QSignalSpy failed(&missing, &TrovGui::CPropertiesDialog::loaded);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 10000));
    EXPECT_FALSE(failed[0][0].toBool());
    EXPECT_EQ(failed[0][1].toInt(), TrovCore::NOT_FOUND);
    EXPECT_EQ(Text(missing, "error").toStdString(), TrovApp::CommandErrorText(TrovCore::NOT_FOUND));
}

// A folder: the counts and the total size of its whole tree (all depths) when the member has
// counted it, as a folder.
TEST_F(ViewDialogsTest, PropertiesOfAFolderCountTheWholeTree) {
    const std::string root = m_b->Drive() + "/My Box/Tree";
    TrovTest::MakeDirs(root + "/a/deep/deeper");
    TrovTest::MakeDirs(root + "/b");
    TrovTest::WriteFile(root + "/one.bin", std::string(1000, 'x'));
    TrovTest::WriteFile(root + "/a/two.bin", std::string(2000, 'x'));
    TrovTest::WriteFile(root + "/a/deep/three.bin", std::string(3000, 'x'));
    TrovTest::WriteFile(root + "/a/deep/deeper/four.bin", std::string(4000, 'x'));
    TrovTest::WriteFile(root + "/a/deep/deeper/five.bin", std::string(5000, 'x'));
    TrovTest::WriteFile(root + "/b/six.bin", std::string(6000, 'x'));
    TrovTest::WriteFile(root + "/b/seven.bin", "");

    TrovGui::CPropertiesDialog dialog(*m_a->session, kIpB, "B", "My Box\\Tree");
    QSignalSpy loaded(&dialog, &TrovGui::CPropertiesDialog::loaded);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() == 1; }, 10000));
    EXPECT_TRUE(loaded[0][0].toBool()) << loaded[0][1].toInt();
    EXPECT_FALSE(dialog.IsCounting());
    EXPECT_EQ(Text(dialog, "type"), TrovGui::UiText(10136));
    EXPECT_EQ(Text(dialog, "contains").toStdString(), "7 files, 4 folders");
    EXPECT_TRUE(Text(dialog, "size").contains(TrovGui::ByteCountText(21000)))
        << Text(dialog, "size").toStdString();
    EXPECT_TRUE(dialog.findChild<QLabel*>("contains")->isVisibleTo(&dialog));
}

// The figures grow while the member counts; closing the dialog ends the count on the wire at
// once, although the member would never end it by itself.
TEST_F(ViewDialogsTest, ClosingDuringACountEndsItAtOnce) {
    EndlessCountMember counting(kIpCounting, m_port);
    ASSERT_TRUE(counting.Listening());
    auto dialog = std::make_unique<TrovGui::CPropertiesDialog>(*m_a->session, kIpCounting, "C",
                                                               "My Box\\Huge");
    dialog->show();
    auto* contains = dialog->findChild<QLabel*>("contains");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !contains->text().isEmpty(); }, 10000));
    const QString first = contains->text();
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains->text() != first; }, 10000));
    EXPECT_TRUE(dialog->IsCounting());

    // A hang check, not a speed goal: a close that waited for the count would never return,
    // and one that waited for the command's end limit would take 30 s.
    const auto before = std::chrono::steady_clock::now();
    dialog->reject();
    dialog.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return counting.Dropped(); }, 10000));
    const uint32_t answers = counting.Answers();
    QTest::qWait(200);
    EXPECT_EQ(counting.Answers(), answers);  // nobody asks any more
}

// The members (this PC first under its user's name, then the online ones), the chosen
// member's folders listed when opened, and a destination the copy job takes as it is.
TEST_F(ViewDialogsTest, CopyToFolderChoosesMemberAndFolder) {
    TrovTest::MakeDirs(m_b->Drive() + "/My Box/Docs/Sub");
    TrovTest::MakeDirs(m_b->Drive() + "/My Box/Empty");
    TrovTest::WriteFile(m_a->Drive() + "/My Box/a.txt", "payload");
    // Discovery has found B.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::vector<TrovCore::CMember> online;
            m_a->session->Run(
                [&] { return TrovCore::CMemberManager::Instance().GetOnlineMembers(online); });
            for (const auto& m : online) {
                if (m.GetIP() == kIpB)
                    return true;
            }
            return false;
        },
        15000));
    const std::string userA =
        m_a->session->Run([] { return TrovCore::CUserManager::Instance().GetUser().GetName(); });

    TrovGui::CCopyToFolderDialog dialog(*m_a->session, false);
    QSignalSpy listed(&dialog, &TrovGui::CCopyToFolderDialog::folderListed);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.MembersLoaded(); }, 10000));
    auto* member = dialog.findChild<QComboBox*>("member");
    auto* folder = dialog.findChild<QLineEdit*>("folder");
    auto* tree = dialog.findChild<QTreeWidget*>("folders");
    auto* ok = dialog.findChild<QPushButton*>("Ok");
    ASSERT_TRUE(member && folder && tree && ok && dialog.findChild<QPushButton*>("Cancel"));
    ASSERT_GE(member->count(), 2);
    EXPECT_EQ(member->itemData(0).toString().toStdString(), kLoopA);
    EXPECT_EQ(member->itemText(0).toStdString(), userA);
    int indexB = -1;
    for (int i = 0; i < member->count(); ++i) {
        EXPECT_NE(member->itemData(i).toString().toStdString(), kIpA);  // this PC once only
        if (member->itemData(i).toString().toStdString() == kIpB)
            indexB = i;
    }
    ASSERT_GT(indexB, 0);
    EXPECT_FALSE(ok->isEnabled());  // no folder yet

    member->setCurrentIndex(indexB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() == 1; }, 10000));
    QTreeWidgetItem* box = tree->topLevelItem(0);
    EXPECT_EQ(box->text(0), QStringLiteral("My Box"));
    EXPECT_EQ(box->childCount(), 0);  // listed when opened
    box->setExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->childCount() == 2; }, 10000));
    QTreeWidgetItem* docs = box->child(0);
    EXPECT_EQ(docs->text(0), QStringLiteral("Docs"));
    EXPECT_EQ(docs->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(box->child(1)->childIndicatorPolicy(),
              QTreeWidgetItem::DontShowIndicatorWhenChildless);
    docs->setExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return docs->childCount() == 1; }, 10000));
    EXPECT_EQ(docs->child(0)->text(0), QStringLiteral("Sub"));

    tree->setCurrentItem(docs);
    EXPECT_EQ(folder->text(), QStringLiteral("My Box\\Docs"));
    EXPECT_TRUE(ok->isEnabled());
    folder->setText("  \\My Box\\Docs\\ ");
    EXPECT_EQ(dialog.TargetIp(), kIpB);
    EXPECT_EQ(dialog.TargetFolder(), "My Box\\Docs");
    EXPECT_EQ(dialog.TargetName().toStdString(), m_b->session->Run([] {
        return TrovCore::CUserManager::Instance().GetUser().GetName();
    }));
    folder->setText("  ");
    EXPECT_FALSE(ok->isEnabled());
    folder->setText("  \\My Box\\Docs\\ ");
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // The view's copy with the dialog's result: from this PC's box into B's folder.
    TrovApp::CFileOpeMgr* jobs = m_a->session->FileOperations();
    ASSERT_NE(jobs, nullptr);
    TrovApp::CopyRequest copy;
    copy.sourceIp = kLoopA;
    copy.sources = {"My Box\\a.txt"};
    copy.destIp = dialog.TargetIp();
    copy.destination = dialog.TargetFolder();
    const TrovApp::CopyCheck started = jobs->CopyItems(copy);
    ASSERT_NE(started.jobId, 0u);
    ASSERT_TRUE(jobs->WaitForJob(started.jobId, 20000));
    EXPECT_EQ(TrovTest::ReadFile(m_b->Drive() + "/My Box/Docs/a.txt"), "payload");

    // A move into the folder the item is in is refused by the job's check, also when the
    // folder was typed with a leading backslash.
    TrovApp::CopyRequest move;
    move.sourceIp = kLoopA;
    move.sources = {"My Box\\a.txt"};
    move.destIp = kLoopA;
    move.destination = TrovGui::CCopyToFolderDialog::NormalizeFolder(" \\My Box ");
    move.move = true;
    const TrovApp::CopyCheck refused = jobs->CopyItems(move);
    EXPECT_EQ(refused.jobId, 0u);
    ASSERT_EQ(refused.refused.size(), 1u);
    EXPECT_EQ(refused.refused[0].textId, 10204u);
}

// This PC's disk: the total size of its drive's volume and its free size as statvfs reads
// them (the free size may move a little between the two reads), the used size as the
// difference; when this PC's member does not answer, the error box with its caption.
TEST_F(ViewDialogsTest, DiskInformationOfThisPc) {
    struct statvfs before {};
    ASSERT_EQ(statvfs(m_a->Drive().c_str(), &before), 0);
    TrovGui::CDiskInfoDialog dialog(*m_a->session);
    QSignalSpy loaded(&dialog, &TrovGui::CDiskInfoDialog::loaded);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() == 1; }, 10000));
    ASSERT_TRUE(loaded[0][0].toBool()) << loaded[0][1].toInt();
    struct statvfs after {};
    ASSERT_EQ(statvfs(m_a->Drive().c_str(), &after), 0);
    const uint64_t unit = before.f_frsize ? before.f_frsize : before.f_bsize;
    EXPECT_EQ(dialog.TotalBytes(), uint64_t{before.f_blocks} * unit);
    const uint64_t free1 = uint64_t{before.f_bfree} * unit, free2 = uint64_t{after.f_bfree} * unit;
    const uint64_t slack = 64ull << 20;  // others write on this machine meanwhile
    EXPECT_GE(dialog.FreeBytes() + slack, std::min(free1, free2));
    EXPECT_LE(dialog.FreeBytes(), std::max(free1, free2) + slack);
    const uint64_t used = dialog.TotalBytes() - dialog.FreeBytes();
    EXPECT_TRUE(Text(dialog, "total").startsWith(TrovGui::SizeText(dialog.TotalBytes())));
    EXPECT_TRUE(Text(dialog, "free").contains(TrovGui::ByteCountText(dialog.FreeBytes())));
    EXPECT_TRUE(Text(dialog, "used").contains(TrovGui::ByteCountText(used)))
        << Text(dialog, "used").toStdString();
    auto* bar = dialog.findChild<QProgressBar*>("usage");
    ASSERT_NE(bar, nullptr);
    EXPECT_NEAR(
        bar->value(),
        static_cast<double>(used) / static_cast<double>(dialog.TotalBytes()) * bar->maximum(), 1.0);

    // Without its member (this PC's servers stopped) the question fails: code 2's text.
    m_a->session->Shutdown();
    QString caption, text;
    TrovTest::OnNextDialog([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        box->findChild<QAbstractButton*>("Ok")->click();
    });
    TrovGui::CDiskInfoDialog failing(*m_a->session);
    QSignalSpy failed(&failing, &TrovGui::CDiskInfoDialog::loaded);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 20000));
    EXPECT_FALSE(failed[0][0].toBool());
    EXPECT_EQ(failed[0][1].toInt(), TrovCore::COMMUNICATION_ERROR);
    EXPECT_EQ(caption, TrovGui::UiText(10711));
    EXPECT_EQ(text.toStdString(), TrovApp::CommandErrorText(TrovCore::COMMUNICATION_ERROR));
    EXPECT_EQ(Text(failing, "total"), QString());
}

}  // namespace
