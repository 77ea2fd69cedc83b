// TrovApp::CSessionMonitorHost: the connection monitor's view of its session (the global
// data block, the daemon's channel, the asker, the observers, the member port, the slot list
// and the restart of server 1).
#pragma once

#include "app/monitor/MonitorHost.h"
#include "app/session/Session.h"

namespace TrovApp {

class CSessionMonitorHost : public IMonitorHost {
public:
    explicit CSessionMonitorHost(CSession& session) : m_session(session) {}

    TrovGlobal::GlobalData& Global() override { return m_session.Global(); }
    IServiceSender& Service() override { return m_session.Service(); }
    IAskUser* Asker() override { return m_session.Asker(); }
    ISessionObserver& Events() override { return m_session.Events(); }
    uint32_t PeerPort() override { return m_session.Settings().port; }
    CModeChangeSlots& ModeChangeSlots() override { return m_session.ModeChangeSlots(); }
    bool RestartServer1(const std::string& newIp) override {
        return m_session.RestartServer1(newIp);
    }

private:
    CSession& m_session;
};

}  // namespace TrovApp
