// Test fixture of the end-to-end tests of the client with members: three members as
// processes, each with its own home and shared folder and its own loopback addresses. A and
// B have shared drives (B's box "My Box" is open, its folder "Private" is no box); C reaches
// the device over Wi-Fi and has only its receive folder. Also file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "tests/e2e/MemberProcess.h"

namespace TrovTest {

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A file of random bytes (a 1 MiB random pattern repeated with a changing first word, so no
// two blocks are the same).
inline void WriteRandomFile(const std::string& path, size_t mib) {
    std::mt19937_64 rng(12345);
    std::vector<uint64_t> block(1024 * 1024 / 8);
    for (auto& w : block)
        w = rng();
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < mib; ++i) {
        block[0] = i;
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
}

inline bool SameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
        if (fa.gcount() == 0)
            return true;
    }
}

class ThreeMembers : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string net = LoopbackNet();
        const std::vector<std::string> all = {net + "11", net + "21", net + "31"};
        auto make = [&](int n, int type, const char* id, const char* name) {
            MemberProcess::Config c;
            c.ip = net + std::to_string(n);
            c.loopbackIp = net + std::to_string(n + 1);
            c.softwareType = type;
            c.userId = id;
            c.userName = name;
            c.memberList = all;
            return std::make_unique<MemberProcess>(c);
        };
        a = make(11, 0, "1001", "Alice");
        b = make(21, 0, "1002", "Bob");
        c = make(31, 1, "1003", "Carol");
        // B keeps a folder beside its box that is not a box: closed to others.
        MakeDirs(b->share() + "/Private");
        WriteFile(b->share() + "/Private/secret.txt", "not for others");
        for (auto* m : {a.get(), b.get(), c.get()})
            ASSERT_TRUE(m->Start()) << "member " << m->ip() << " did not start";
    }
    void TearDown() override {
        // SIGTERM ends every member with a clean shutdown.
        for (auto* m : {a.get(), b.get(), c.get()}) {
            if (m != killed) {
                EXPECT_EQ(m->Stop(), 0) << m->ip();
            }
        }
    }

    std::unique_ptr<MemberProcess> a, b, c;
    MemberProcess* killed = nullptr;
};

inline void SparseFile(const std::string& path, uint64_t size) {
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
}

// Waits until path exists (a copy has created its target); false after about 12 s.
inline bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        if (Exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace TrovTest
