// A member for command tests: a temporary shared drive and receive folder, the access policy
// pointed at them, and the real server with the real handler table on a loopback address.
// A server on 127.0.0.2 is reached as a remote peer; on the loopback-server address
// (127.0.0.1 by default) a same-user client is this PC's own program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/access/AccessPolicy.h"
#include "core/access/PeerAddresses.h"
#include "core/server/Server.h"
#include "tests/support/TempDir.h"

namespace TrovTest {

class MemberFixture : public ::testing::Test {
protected:
    static constexpr const char* kRemoteIP = "127.0.0.2";
    static constexpr const char* kLocalIP = "127.0.0.1";

    void SetUp() override {
        m_drive = m_dir / "drive";
        m_recv = m_dir / "recv";
        MakeDirs(m_drive);
        MakeDirs(m_recv);
        TrovCore::CAccessPolicy& policy = TrovCore::CAccessPolicy::Instance();
        policy.SetDrive(m_drive + "/");
        policy.SetReceiveFolder(m_recv);
        SetOpenBoxes({});
        TrovCore::SetLoopbackServerAddress(kLocalIP);
        ASSERT_TRUE(m_remoteServer.Initialize(kRemoteIP, 0));
        ASSERT_TRUE(m_localServer.Initialize(kLocalIP, 0));
    }
    void TearDown() override {
        m_remoteServer.Finish(1000);
        m_localServer.Finish(1000);
    }

    void SetOpenBoxes(std::vector<std::string> boxes) {
        TrovCore::CAccessPolicy::Instance().SetOpenBoxes(
            std::make_shared<const std::vector<std::string>>(std::move(boxes)));
    }

    // Port of the server a remote peer uses (127.0.0.2) and of this PC's own (127.0.0.1).
    uint32_t RemotePort() const { return m_remoteServer.GetBoundPort(); }
    uint32_t LocalPort() const { return m_localServer.GetBoundPort(); }
    std::string Drive(const std::string& rel = "") const {
        return rel.empty() ? m_drive : m_drive + "/" + rel;
    }
    const std::string& Recv() const { return m_recv; }

    TempDir m_dir;
    std::string m_drive, m_recv;
    TrovCore::CServer m_remoteServer, m_localServer;
};

}  // namespace TrovTest
