// libFuzzer target: arbitrary bytes as the packets of one connection from a remote peer.
// Every packet goes through the packet parser, the handler factory and the handler it
// creates; every string in the data goes through the request path resolver, which must
// never hand back a path outside the places a remote peer may reach. Runs on a temporary
// shared drive with one open box, one closed box and a link leading out.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/access/AccessPolicy.h"
#include "core/protocol/PacketData.h"
#include "core/protocol/SharedRecords.h"
#include "core/server/HandlerTable.h"
#include "core/server/PathHelpers.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace {

std::string g_drive, g_recv;

void SetUpDrive() {
    TrovUtil::Logger::logLev = -1;  // no log files from fuzzing
    // A transfer of a file in use would retry its open for half a second: once is enough here.
    TrovUtil::Timings().transferOpenAttempts = 1;
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/quillora-fuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        abort();
    std::string root = buf.data();
    g_drive = root + "/drive";
    g_recv = root + "/recv";
    for (const std::string& d :
         {g_drive, g_drive + "/open", g_drive + "/closed", g_recv, root + "/outside"})
        mkdir(d.c_str(), 0700);
    symlink((root + "/outside").c_str(), (g_drive + "/open/out").c_str());
    symlink("../closed", (g_drive + "/open/back").c_str());
    TrovCore::TROV_DRIVE = g_drive;
    TrovCore::CAccessPolicy::Instance().SetReceiveFolder(g_recv);
    TrovCore::CAccessPolicy::Instance().SetOpenBoxes(
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"open"}));
}

bool Inside(const std::string& path, const std::string& root) {
    return path == root || path.compare(0, root.size() + 1, root + "/") == 0;
}

void CheckResolve(const std::string& wire) {
    TrovCore::CResolvedPath out;
    if (TrovCore::ResolveRequestPath(wire, false, out) != 0)
        return;
    if (!Inside(out.strPath, g_drive + "/open") && !Inside(out.strPath, g_recv) &&
        out.strPath != g_drive) {
        fprintf(stderr, "escaped: '%s' -> '%s'\n", wire.c_str(), out.strPath.c_str());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (SetUpDrive(), true);
    (void)ready;
    Socket::PeerInfo peer;
    peer.strIP = "192.168.1.20";
    peer.bLocal = false;

    TrovCore::Packet whole;
    TrovCore::ParsePacket(data, size, whole);

    std::unique_ptr<TrovCore::CCommandHandler> handler;
    size_t pos = 0;
    int packets = 0;
    while (pos + TrovCore::PACKET_HEADER_SIZE <= size && packets++ < 64) {
        TrovCore::Packet header;
        TrovCore::ReadPacketHeader(data + pos, size - pos, header);
        size_t avail = size - pos - TrovCore::PACKET_HEADER_SIZE;
        size_t len = header.len < avail ? header.len : avail;
        if (len > TrovCore::MAX_CHUNK)
            len = TrovCore::MAX_CHUNK;
        // Build the packet as a receiver holds it: a 65536-byte buffer with the true length.
        std::vector<uint8_t> buf(TrovCore::MAX_PACKET_SIZE);
        std::copy(data + pos, data + pos + TrovCore::PACKET_HEADER_SIZE + len, buf.begin());
        TrovCore::StoreU32(buf.data() + 4, static_cast<uint32_t>(len));
        const uint32_t pktSize = static_cast<uint32_t>(TrovCore::PACKET_HEADER_SIZE + len);
        pos += TrovCore::PACKET_HEADER_SIZE + len;

        TrovCore::CPacketReader reader(buf.data() + TrovCore::PACKET_HEADER_SIZE, len);
        std::string text;
        for (int i = 0; i < 4 && reader.ReadString(text, true); ++i)
            CheckResolve(text);

        if (!handler) {
            handler.reset(TrovCore::CreateHandler(buf.data(), pktSize, peer));
            if (!handler)
                handler = std::make_unique<TrovCore::CCommandHandler>();
        }
        Socket::CSocketServer::CHandler::Reply reply;
        if (!handler->HandlePacket(buf.data(), pktSize, reply))
            break;
        if (reply.len > TrovCore::MAX_CHUNK)
            abort();
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < reply.len; ++i)
            sink = sink ^ reply.data[i];
    }
    return 0;
}
