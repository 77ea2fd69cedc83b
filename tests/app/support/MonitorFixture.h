// Test pieces for the connection monitor: a small easy network on loopback, and a monitor
// host made of recorders.
//
// The network: this PC's device (the child) answers at 127.N.0.1:80, the parent device at
// 127.N.1.1:80 (the access-point address the child's WAN MAC gives), both device simulators
// with their request logs; this PC is 127.N.0.5 behind an injected adapter table; the
// parent's PC is 127.N.1.100. Port 80 needs root: without it the tests are skipped (failed
// under CI=true). Each test process takes a 127.N.0.0/16 of its own.
//
// The host: the global data block, a recording sender, a scripted asker (answers from a
// script, then leaves the next question unanswered until the monitor stops), an observer
// that records messages, window texts and connection changes, and its own slot list.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/monitor/EasyNetwork.h"
#include "app/monitor/MonitorHost.h"
#include "app/session/AskUser.h"
#include "app/session/ServiceSender.h"
#include "app/session/SessionObserver.h"
#include "net/discovery/AdapterTable.h"
#include "net/discovery/NetGlobal.h"
#include "shared/Constants.h"
#include "shared/GlobalData.h"
#include "tests/net/SimFixture.h"

namespace TrovTest {

// Waits until pred holds, looking every few milliseconds; false after limitMs. For states
// that announce themselves by no event (a simulator's log, a stored value).
inline bool WaitUntil(const std::function<bool()>& pred, int64_t limitMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// "NAME body" of every CGI request a simulator received ("APMODE_SET mode=0").
inline std::vector<std::string> DeviceCalls(const std::string& hostPort) {
    std::vector<std::string> out;
    for (const std::string& raw : SimRequests(hostPort)) {
        const size_t path = raw.find("/goform/ZEPHRON_CGI_");
        const size_t end = raw.find(' ', path);
        const size_t body = raw.find("\r\n\r\n");
        if (path == std::string::npos || end == std::string::npos || body == std::string::npos)
            continue;
        std::string call = raw.substr(path + 20, end - path - 20);
        if (body + 4 < raw.size())
            call += " " + raw.substr(body + 4);
        out.push_back(call);
    }
    return out;
}

inline size_t CountCalls(const std::vector<std::string>& calls, const std::string& call) {
    size_t n = 0;
    for (const std::string& c : calls)
        n += c == call ? 1 : 0;
    return n;
}

// True when every expected call appears in calls, in this order (others may come between).
inline bool CallsInOrder(const std::vector<std::string>& calls,
                         const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& c : calls) {
        if (at < expected.size() && c == expected[at])
            ++at;
    }
    return at == expected.size();
}

inline std::string Joined(const std::vector<std::string>& calls) {
    std::string out;
    for (const std::string& c : calls)
        out += "  " + c + "\n";
    return out;
}

class FakeAdapters : public TrovNet::IAdapterSource {
public:
    bool Read(std::vector<TrovNet::AdapterInfo>& out) override {
        std::lock_guard<std::mutex> guard(m_lock);
        out = m_table;
        return true;
    }
    void Set(std::vector<TrovNet::AdapterInfo> table) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_table = std::move(table);
    }

private:
    std::mutex m_lock;
    std::vector<TrovNet::AdapterInfo> m_table;
};

// The two devices of the easy network, on port 80 of a loopback subnet of this process.
class EasyNet {
public:
    // Starts both simulators; false (with the reason) when port 80 cannot be had.
    bool Start(std::string& error) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            second = 2 + (static_cast<unsigned>(getpid()) * 7 + attempt * 41) % 97;
            net = "127." + std::to_string(second) + ".";
            child.Stop();
            parent.Stop();
            if (child.Start(
                    {ToolPath("quillora-devicesim"), "--control", "--listen", Gateway() + ":80"},
                    error) &&
                parent.Start(
                    {ToolPath("quillora-devicesim"), "--control", "--listen", ApIp() + ":80"},
                    error))
                return true;
        }
        return false;
    }
    // The child device in mode 1, linked to the parent (WAN MAC ..7F NN 02: the access
    // point is 127.N.1.1); the parent with the three easy-network SSIDs and one client.
    bool Configure(const std::string& childExtra = "", const std::string& parentExtra = "") {
        char mac[13];
        std::snprintf(mac, sizeof mac, "0011227F%02X02", second);
        const std::string child_state = std::string("mode=1\nradio=1\nwanmac=") + mac +
                                        "\nssid1=Child-AP\nssid2=\nssid3=\nsurvey=40:Neighbour\n" +
                                        childExtra;
        const std::string parent_state =
            "mode=0\nssid1=W_Quillora_easy_network\nauth1=WPA2\nenc1=AES\n"
            "ssid2=L_Quillora_easy_network\nauth2=WPA2\nenc2=AES\n"
            "ssid3=P.App_Quillora_easy_network\nauth3=WPA2\nenc3=AES\n"
            "dhcp=" +
            ParentPc() + "\n" + parentExtra;
        for (const SimProcess* sim : {&child, &parent}) {
            SimControl(sim->Address(), "POST", "/_sim/faults/clear");
            SimControl(sim->Address(), "POST", "/_sim/requests/clear");
        }
        return SetChild(child_state) && SetParent(parent_state);
    }
    bool SetChild(const std::string& state) {
        return SimControl(child.Address(), "POST", "/_sim/state", state) == "ok\n";
    }
    bool SetParent(const std::string& state) {
        return SimControl(parent.Address(), "POST", "/_sim/state", state) == "ok\n";
    }
    std::vector<std::string> ChildCalls() const { return DeviceCalls(child.Address()); }
    std::vector<std::string> ParentCalls() const { return DeviceCalls(parent.Address()); }

    std::string Gateway() const { return net + "0.1"; }
    std::string ThisPc() const { return net + "0.5"; }
    std::string ApIp() const { return net + "1.1"; }
    std::string ParentPc() const { return net + "1.100"; }

    TrovNet::AdapterInfo Adapter(bool wifi) const {
        TrovNet::AdapterInfo a;
        a.strName = wifi ? "wlan0" : "usb0";
        a.strDescription = wifi ? "Wireless adapter wlan0" : "Ethernet adapter usb0";
        a.nType = wifi ? TrovNet::ADAPTER_TYPE_IEEE80211 : TrovNet::ADAPTER_TYPE_ETHERNET;
        a.strAddress = ThisPc();
        a.strMask = "255.255.255.0";
        a.strGateway = Gateway();
        return a;
    }

    // This PC's global data as a member of this network: its device at the gateway (a child
    // in mode 1 unless said otherwise), linked to the parent's access point, channel 6.
    void FillGlobal(TrovGlobal::GlobalData& g, uint32_t softwareType = 0, uint32_t mode = 1) const {
        g.nSoftwareType = softwareType;
        g.nTrovMode = mode;
        g.nChannel = 6;
        g.strGateway.Set(Gateway());
        g.strLocalIP.Set(ThisPc());
        g.strTrovAPIP.Set(ApIp());
        g.vecTrovAPSSIDs.Set(
            {TrovApp::EasyNetworkDeviceRecord(TrovGlobal::EASY_NETWORK_SSID_L, 6)});
    }

    unsigned second = 0;
    std::string net;
    SimProcess child, parent;
};

class RecordingObserver : public TrovApp::ISessionObserver {
public:
    void OnMessage(const TrovApp::UserMessage& message) override {
        Add([&] { messages.push_back(message); });
    }
    void OnConnectionChanged() override {
        Add([&] { ++connectionChanges; });
    }
    void OnMonitorProgress(uint32_t textId) override {
        Add([&] {
            if (progress.empty() || progress.back() != textId)
                progress.push_back(textId);
        });
    }
    // Waits until pred (called under the lock) holds; false after limitMs.
    bool WaitFor(const std::function<bool()>& pred, int64_t limitMs = 30000) {
        std::unique_lock<std::mutex> lock(lockObj);
        return changed.wait_for(lock, std::chrono::milliseconds(limitMs), pred);
    }
    bool Saw(uint32_t textId) {
        for (uint32_t t : progress)
            if (t == textId)
                return true;
        return false;
    }

    std::mutex lockObj;
    std::condition_variable changed;
    std::vector<TrovApp::UserMessage> messages;
    std::vector<uint32_t> progress;  // window texts, repeats of one text folded
    std::atomic<int> connectionChanges{0};

private:
    template <class F>
    void Add(F&& f) {
        {
            std::lock_guard<std::mutex> guard(lockObj);
            f();
        }
        changed.notify_all();
    }
};

class ScriptedAsker : public TrovApp::IAskUser {
public:
    void Ask(const TrovApp::Question& question, Done done) override {
        TrovApp::Answer answer = TrovApp::Answer::None;
        bool answered = false;
        {
            std::lock_guard<std::mutex> guard(lockObj);
            asked.push_back(question.id);
            if (next < script.size()) {
                answer = script[next++];
                answered = true;
            } else {
                pending.push_back(std::move(done));
            }
        }
        changed.notify_all();
        if (answered) {
            if (onAsk)
                onAsk(question);
            TrovApp::Reply reply;
            reply.answer = answer;
            done(reply);
        }
    }
    bool WaitForQuestions(size_t n, int64_t limitMs = 30000) {
        std::unique_lock<std::mutex> lock(lockObj);
        return changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                [&] { return asked.size() >= n; });
    }
    std::vector<TrovApp::QuestionId> Asked() {
        std::lock_guard<std::mutex> guard(lockObj);
        return asked;
    }

    std::vector<TrovApp::Answer> script;
    std::function<void(const TrovApp::Question&)> onAsk;  // before a scripted answer

private:
    std::mutex lockObj;
    std::condition_variable changed;
    size_t next = 0;
    std::vector<TrovApp::QuestionId> asked;
    std::vector<Done> pending;  // never answered: the monitor's stop ends their waits
};

class TestMonitorHost : public TrovApp::IMonitorHost {
public:
    TrovGlobal::GlobalData& Global() override { return global; }
    TrovApp::IServiceSender& Service() override { return sender; }
    TrovApp::IAskUser* Asker() override { return &asker; }
    TrovApp::ISessionObserver& Events() override { return events; }
    uint32_t PeerPort() override { return port; }
    TrovApp::CModeChangeSlots& ModeChangeSlots() override { return slotList; }
    bool RestartServer1(const std::string& ip) override {
        std::lock_guard<std::mutex> guard(lockObj);
        restarts.push_back(ip);
        return restartOk;
    }
    std::vector<std::string> Restarts() {
        std::lock_guard<std::mutex> guard(lockObj);
        return restarts;
    }

    TrovGlobal::GlobalData global;
    TrovApp::CRecordingSender sender;
    ScriptedAsker asker;
    RecordingObserver events;
    TrovApp::CModeChangeSlots slotList;
    uint32_t port = TrovGlobal::PROTOCOL_PORT;
    bool restartOk = true;

private:
    std::mutex lockObj;
    std::vector<std::string> restarts;
};

// Every wait of the monitor in milliseconds; the device answers without its settle pause.
inline TrovUtil::Timing ShortMonitorTimings() {
    TrovUtil::Timing t;
    t.deviceSettleWaitMs = 0;
    t.deviceHttpLimitMs = 2000;
    t.monitorFirstPassDelayMs = 10;
    t.monitorUsbPassMs = 100;
    t.monitorWifiPassMs = 100;
    t.monitorIdleStepMs = 20;
    t.monitorWaitRoundMs = 50;
    t.monitorGatewayRepeatMs = 5;
    t.monitorModeSettleMs = 10;
    t.monitorSsidSettleMs = 10;
    t.monitorLinkRetryMs = 10;
    t.monitorWifiSettleMs = 10;
    t.gatewayWaitStepMs = 10;
    t.wlanConnectLimitMs = 3000;
    return t;
}

}  // namespace TrovTest
