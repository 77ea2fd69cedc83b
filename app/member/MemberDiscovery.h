// TrovApp::CMemberDiscovery: the member list of the fixed set-up. Its thread empties the
// member store, reads the candidate addresses from "Member.xml" (the "ip" attribute of every
// top-level element, in file order; an element without one gives an empty address, which
// simply fails), asks every address for its member text at once, and adds each answer to the
// store. Nothing is sent to the machine's network adapters beyond those addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace TrovApp {

class CMemberDiscovery {
public:
    CMemberDiscovery(std::string memberFile, uint32_t port);
    ~CMemberDiscovery();
    CMemberDiscovery(const CMemberDiscovery&) = delete;
    CMemberDiscovery& operator=(const CMemberDiscovery&) = delete;

    // Starts a pass (stopping a running one first); false when the thread cannot start.
    bool Start();
    // Asks the pass to stop and waits up to limitMs; pending queries are cancelled.
    void Stop(uint32_t limitMs);
    bool IsRunning() const { return m_bRunning; }

    // The candidate addresses of a member file; false when it cannot be read or parsed.
    static bool ReadMemberFile(const std::string& path, std::vector<std::string>& ips);

private:
    void Run();

    std::string m_strFile;
    uint32_t m_nPort;
    std::thread m_thread;
    std::atomic<int> m_bCancel{0};
    std::atomic<bool> m_bRunning{false};
};

}  // namespace TrovApp
