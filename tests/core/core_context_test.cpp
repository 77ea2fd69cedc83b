// Two members in one process, each with its own core context: its own drive, boxes, user,
// chat hook, addresses, lock table and servers. Commands run from a thread of one member
// against the other's servers; each server's handlers must work for their own member, and
// nothing of either member may show in the process default.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/access/AccessPolicy.h"
#include "core/access/PeerAddresses.h"
#include "core/command/GetFileListCommand.h"
#include "core/command/GetMemberInfoCommand.h"
#include "core/command/LockFileCommand.h"
#include "core/command/SendChatMsgCommand.h"
#include "core/context/CoreContext.h"
#include "core/protocol/SharedRecords.h"
#include "core/server/FileLockTable.h"
#include "core/server/Server.h"
#include "core/store/BoxManager.h"
#include "core/store/UserManager.h"
#include "net/discovery/NetGlobal.h"
#include "shared/GlobalData.h"
#include "tests/support/TempDir.h"
#include "util/context/ThreadContext.h"

namespace {

using namespace TrovCore;
using TrovTest::MakeDirs;
using TrovTest::WriteFile;

// One member: drive with an open box "pub" (holding <name>.txt) and a closed box "priv"
// (holding secret.txt), its user, its chat hook, its loopback server and its server on its
// own address. Everything is set up through the library's usual names, in the member's scope.
struct Member {
    Member(std::string name, std::string loopbackIp, std::string ownIp)
        : name(std::move(name)), loopbackIp(std::move(loopbackIp)), ownIp(std::move(ownIp)) {}

    void Start() {
        drive = dir / "drive";
        MakeDirs(drive + "/pub");
        MakeDirs(drive + "/priv");
        MakeDirs(dir / "recv");
        WriteFile(drive + "/pub/" + name + ".txt", name);
        WriteFile(drive + "/priv/secret.txt", "s");
        global.strLocalIP.Set(ownIp);
        global.nSoftwareType = 1;
        context.SetGlobalData(&global);

        CCoreContextScope scope(context);
        TROV_DRIVE = drive;
        CAccessPolicy::Instance().SetReceiveFolder(dir / "recv");
        CBoxManager& boxes = CBoxManager::Instance();
        ASSERT_EQ(boxes.Initialize(dir / "Box.xml", drive), 1);
        ASSERT_EQ(boxes.CreateBox("pub", 1), 1);
        ASSERT_EQ(boxes.CreateBox("priv", 0), 1);
        CAccessPolicy::Instance().SetOpenBoxes(boxes.OpenBoxNamesSnapshot());
        ASSERT_EQ(CUserManager::Instance().Initialize(dir / "User.xml"), 1);
        ASSERT_EQ(CUserManager::Instance().ChangeUserID(name + "-id"), 1);
        SetChatMessageStore([this](const StRecvChatMsg& m) {
            std::lock_guard<std::mutex> lock(mutex);
            stored.push_back(m.strChatMsg);
            return true;
        });
        SetLoopbackServerAddress(loopbackIp);
        SetCommandSourceAddress(ownIp);
        ASSERT_TRUE(loopbackServer.Initialize(loopbackIp, 0));
        ASSERT_TRUE(ownServer.Initialize(ownIp, 0));
    }
    std::vector<std::string> Stored() {
        std::lock_guard<std::mutex> lock(mutex);
        return stored;
    }

    const std::string name, loopbackIp, ownIp;
    CCoreContext context;  // outlives the servers below, whose threads use it
    TrovGlobal::GlobalData global;
    TrovTest::TempDir dir;
    std::string drive;
    std::mutex mutex;
    std::vector<std::string> stored;
    CServer loopbackServer, ownServer;
};

// Runs a command on a thread of its own (started by Begin on this thread) and waits for it.
template <class Cmd, class... Args>
uint32_t RunOnJobThread(Cmd& cmd, Args&&... args) {
    cmd.Begin(std::forward<Args>(args)..., 0, 0);
    EXPECT_TRUE(cmd.WaitDone(10000));
    return cmd.GetLastError();
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class TwoMembersTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_a.Start();
        ASSERT_FALSE(HasFatalFailure());
        m_b.Start();
    }
    void TearDown() override {
        // The process default saw none of it.
        CCoreContext& def = CCoreContext::ProcessDefault();
        EXPECT_EQ(&CCoreContext::Current(), &def);
        EXPECT_EQ(TROV_DRIVE.Get(), "");
        EXPECT_EQ(GetLoopbackServerAddress(), "127.0.0.1");
        EXPECT_EQ(GetCommandSourceAddress(), "");
        EXPECT_EQ(GetGlobalDataPointer(), nullptr);
        EXPECT_EQ(TrovNet::GlobalDataPointer(), nullptr);
        EXPECT_TRUE(CBoxManager::Instance().BoxesSnapshot()->empty());
        EXPECT_EQ(CUserManager::Instance().GetUser().GetID(), "");
        EXPECT_EQ(CFileLockTable::Instance().Size(), 0u);
        EXPECT_TRUE(m_defaultStored.empty());
        SetChatMessageStore(nullptr);
    }

    // A hook on the default context that no member's handler may reach.
    void WatchDefault() {
        SetChatMessageStore([this](const StRecvChatMsg& m) {
            m_defaultStored.push_back(m.strChatMsg);
            return true;
        });
    }

    Member m_a{"alice", "127.0.0.2", "127.0.0.4"};
    Member m_b{"bob", "127.0.0.3", "127.0.0.5"};
    std::vector<std::string> m_defaultStored;
};

// From a thread of one member, the other member's server answers with its own drive, box
// rule, user and chat hook; the command's source is the sender's own address.
TEST_F(TwoMembersTest, EachServerWorksForItsOwnMember) {
    WatchDefault();
    for (auto [from, to] : {std::pair{&m_a, &m_b}, std::pair{&m_b, &m_a}}) {
        SCOPED_TRACE(from->name + " -> " + to->name);
        CCoreContextScope scope(from->context);
        const uint32_t port = to->ownServer.GetBoundPort();

        CGetFileListCommand list;
        ASSERT_EQ(RunOnJobThread(list, to->ownIp, port, CGetFileListCommand::MODE_FOLDER, ""), 0u);
        EXPECT_TRUE(Has(list.GetData(), "name=\"" + to->name + ".txt\"")) << list.GetData();
        EXPECT_TRUE(Has(list.GetData(), "name=\"priv\"")) << list.GetData();
        EXPECT_FALSE(Has(list.GetData(), "secret")) << "closed box listed";
        EXPECT_FALSE(Has(list.GetData(), from->name)) << "the sender's drive listed";

        CGetMemberInfoCommand info;
        ASSERT_EQ(RunOnJobThread(info, to->ownIp, port), 0u);
        EXPECT_TRUE(Has(info.GetMemberInfo(), "id=\"" + to->name + "-id\""));
        EXPECT_TRUE(Has(info.GetMemberInfo(), "ip=\"" + to->ownIp + "\""));
        EXPECT_TRUE(Has(info.GetMemberInfo(), "trov_drive_path=\"" + to->drive + "/\""));

        // The recipient refuses a sender address that is not the connection's: the job
        // thread must have bound the sender's own address.
        CSendChatMsgCommand chat;
        ASSERT_EQ(RunOnJobThread(chat, to->ownIp, port, from->name + "-id", from->name, from->ownIp,
                                 to->name + "-id", to->name, to->ownIp, "1700000000",
                                 "to " + to->name, to->name + "-id"),
                  0u);
        EXPECT_EQ(to->Stored(), std::vector<std::string>{"to " + to->name});
    }
    EXPECT_EQ(m_a.Stored().size(), 1u);
    EXPECT_EQ(m_b.Stored().size(), 1u);
}

// Whether a connection is the member's own program depends on that member's loopback-server
// address: alice's process reaching bob's loopback server is bob's own program (same user)
// and may name bob's absolute paths, which bob's other server refuses.
TEST_F(TwoMembersTest, LoopbackServerAddressIsPerMember) {
    {
        CCoreContextScope scope(m_b.context);
        EXPECT_TRUE(m_b.loopbackServer.IsLoopbackServer());
        EXPECT_FALSE(m_a.loopbackServer.IsLoopbackServer());
    }
    CCoreContextScope scope(m_a.context);
    EXPECT_TRUE(m_a.loopbackServer.IsLoopbackServer());
    const std::string closedBox = m_b.drive + "/priv";
    CGetFileListCommand local;
    ASSERT_EQ(RunOnJobThread(local, m_b.loopbackIp, m_b.loopbackServer.GetBoundPort(),
                             CGetFileListCommand::MODE_FOLDER, closedBox),
              0u);
    EXPECT_TRUE(Has(local.GetData(), "secret.txt")) << local.GetData();
    CGetFileListCommand remote;
    RunOnJobThread(remote, m_b.ownIp, m_b.ownServer.GetBoundPort(),
                   CGetFileListCommand::MODE_FOLDER, closedBox);
    EXPECT_FALSE(Has(remote.GetData(), "secret.txt")) << remote.GetData();
}

// A lock request lands in the lock table of the member whose server took it.
TEST_F(TwoMembersTest, LockTablesAreSeparate) {
    CCoreContextScope scope(m_a.context);
    CLockFileCommand lock;
    lock.Begin(m_b.ownIp, m_b.ownServer.GetBoundPort(), CLockFileCommand::MODE_READ, "pub\\bob.txt",
               0);
    for (int i = 0; i < 10000 && !lock.IsLocked() && !lock.IsEnded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(lock.IsLocked()) << lock.GetLastError();
    EXPECT_EQ(m_b.context.FileLocks().Size(), 1u);
    EXPECT_EQ(m_a.context.FileLocks().Size(), 0u);
    EXPECT_EQ(CCoreContext::ProcessDefault().FileLocks().Size(), 0u);
    lock.UnLock();
    ASSERT_TRUE(lock.WaitDone(10000));
    EXPECT_EQ(lock.GetLastError(), 0u);
    EXPECT_EQ(m_b.context.FileLocks().Size(), 0u);
}

// A scope hands the member's global data block to the network library, and threads started
// in it carry the member's context.
TEST_F(TwoMembersTest, ScopeAndStartedThreadsSeeTheMember) {
    CCoreContextScope scope(m_a.context);
    EXPECT_EQ(&CCoreContext::Current(), &m_a.context);
    EXPECT_EQ(TrovNet::GlobalDataPointer(), &m_a.global);
    CCoreContext* seen = nullptr;
    TrovGlobal::GlobalData* netSeen = nullptr;
    std::string drive;
    std::thread t = TrovUtil::StartThread([&] {
        seen = &CCoreContext::Current();
        netSeen = TrovNet::GlobalDataPointer();
        drive = TROV_DRIVE.Get();
    });
    t.join();
    EXPECT_EQ(seen, &m_a.context);
    EXPECT_EQ(netSeen, &m_a.global);
    EXPECT_EQ(drive, m_a.drive + "/");
    // A context's own drive root is bound to it on any thread.
    EXPECT_EQ(m_b.context.DriveRoot().Get(), m_b.drive + "/");
    g_WinUserOrGroupSIDVector.push_back({StWinUserOrGroupSID::Kind::Group, 42});
    EXPECT_EQ(m_a.context.WinUserOrGroupSIDs().size(), 1u);
    EXPECT_TRUE(CCoreContext::ProcessDefault().WinUserOrGroupSIDs().empty());
}

}  // namespace
