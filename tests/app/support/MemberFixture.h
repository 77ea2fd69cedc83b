// Test helper: members running as sessions in this process with the fixed set-up on loopback
// addresses, each with its own home folder and shared drive, and the job manager working for
// one of them as its session would make it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/FileOpeMgr.h"
#include "app/session/Session.h"
#include "tests/support/TempDir.h"
#include "util/config/IniFile.h"
#include "util/config/Timing.h"

namespace TrovTest {

struct TestMember {
    TempDir home;
    std::string ip;        // its address as other members reach it
    std::string loopback;  // its loopback-server address (this PC's own commands)
    std::unique_ptr<TrovApp::CSession> session;
    std::string Drive() const { return home / "drive"; }
};

// Starts a member at ip (and loopback) on port; Member.xml lists all of others.
inline std::unique_ptr<TestMember> StartTestMember(const std::string& ip,
                                                   const std::string& loopback, uint32_t port,
                                                   const std::vector<std::string>& others,
                                                   const TrovUtil::Timing& timing = {},
                                                   TrovApp::IAskUser* asker = nullptr) {
    auto m = std::make_unique<TestMember>();
    m->ip = ip;
    m->loopback = loopback;
    MakeDirs(m->Drive());
    const std::string ini = m->home / "Misc.ini";
    const auto set = [&](const std::string& k, const std::string& v) {
        TrovUtil::CIniFile::WriteProfileString("MISC", k, v, ini);
    };
    set("NOUSETROV", "1");
    set("SOFTWARE_TYPE", "0");
    set("TROV_DRIVE", m->Drive());
    set("LOCAL_IP", ip);
    set("LOOPBACK_SERVER_IP", loopback);
    set("PEER_PORT", std::to_string(port));
    set("LOGLEVEL", "-1");
    std::string members = "<?xml version=\"1.0\"?>\n";
    for (const std::string& other : others)
        members += "<Member ip=\"" + other + "\"/>\n";
    WriteFile(m->home / "Member.xml", members);
    TrovApp::SessionOptions o;
    o.home = m->home.path();
    o.timing = timing;
    o.asker = asker;
    o.timing.memberRequestLimitMs = 3000;
    m->session = std::make_unique<TrovApp::CSession>(o);
    TrovApp::UserMessage failure;
    EXPECT_TRUE(m->session->Start(failure)) << failure.text;
    return m;
}

// A manager working for m, made in m's context; events and questions go to the given ones.
inline std::unique_ptr<TrovApp::CFileOpeMgr> MakeJobManager(TestMember& m, uint32_t port,
                                                            TrovApp::ISessionObserver* events,
                                                            TrovApp::IAskUser* asker) {
    TrovApp::FileOpeEnv env;
    env.events = events;
    env.asker = asker;
    env.port = port;
    env.loopbackIp = m.loopback;
    const std::string drive = m.Drive() + "/";
    env.driveRoot = [drive] { return drive; };
    return m.session->Run([&] { return std::make_unique<TrovApp::CFileOpeMgr>(env); });
}

// The raw text of every chat day file of a member, one after another ("" when there is none).
inline std::string ChatDayFiles(const TestMember& m) {
    std::string all;
    const std::string folder = m.home / "ChatMessages";
    if (!std::filesystem::exists(folder))
        return all;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        all += ReadFile(e.path().string());
    return all;
}

}  // namespace TrovTest
