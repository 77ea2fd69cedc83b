// TrovApp::CMemberHost: everything of the program's start-up and shutdown below the windows,
// for the fixed set-up ("NOUSETROV" non-zero in "Misc.ini"): the global data block, the
// shared drive and receive folder, the log, the stores (with the default box) cleared of the
// temporary files of interrupted saves, the chat flow into the chat store (a message stored
// before it is accepted), the two peer servers (this PC's address and its loopback-server
// address), and the member list from "Member.xml". The headless member runs it; the desktop
// program adds its windows around it.
//
// Nothing here probes the machine's network adapters or the update server: the fixed set-up
// gives every address.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/member/MemberSettings.h"
#include "core/server/Server.h"
#include "shared/GlobalData.h"

namespace TrovApp {

class CMemberDiscovery;

class CMemberHost {
public:
    CMemberHost();
    ~CMemberHost();  // shuts down when still running
    CMemberHost(const CMemberHost&) = delete;
    CMemberHost& operator=(const CMemberHost&) = delete;

    // Runs the start-up sequence with the home folder already set (TrovUtil::SetHomeFolder)
    // and the text catalogue loaded. On failure everything started is stopped again and the
    // error text (the catalogue's message, with details) says why.
    bool Start(const MemberOverrides& overrides, std::string& error);
    // The shutdown sequence: stores, member discovery (1000 ms), both servers (1000 ms
    // each), log. Safe to call twice.
    void Shutdown();

    // Runs member discovery again (the refresh of the member list).
    void RefreshMembers();

    bool IsRunning() const { return m_bRunning; }
    const MemberSettings& Settings() const { return m_settings; }
    std::string ReceiveFolder() const { return m_global.strRecvPath.Value(); }
    // Where the two servers listen ("" for server 1 when no local address is set).
    std::string MemberAddress() const { return m_strServer1Ip; }
    std::string LoopbackAddress() const { return m_settings.loopbackIp; }

private:
    bool Fail(uint32_t textId, const std::string& detail, std::string& error);
    bool PrepareSharedDrive(std::string& error);
    void PrepareReceiveFolder();
    bool OpenLog(std::string& error);
    bool OpenDriveStores(std::string& error);
    bool StartServers(std::string& error);

    MemberSettings m_settings;
    TrovGlobal::GlobalData m_global;
    std::string m_strHome;  // the home folder with a trailing "/"
    // When this start began (less the file clock's slack): temporary files of saves older
    // than this are left over from an earlier run.
    std::chrono::system_clock::time_point m_tStarted;
    std::string m_strServer1Ip;
    TrovCore::CServer m_server1;
    TrovCore::CServer m_server2;
    std::unique_ptr<CMemberDiscovery> m_discovery;
    int m_nBoxListener = -1;
    bool m_bDriveStores = false;
    bool m_bRunning = false;
};

}  // namespace TrovApp
