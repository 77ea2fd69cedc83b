// TrovCore::CCommandHandler: base of the server-side handlers, one per command on one
// connection. It parses each packet's header, dispatches by packet type to OnRequest, OnData
// or OnEnd, and sends back the reply the subclass built in m_outPacket:
//   error  type 9, one data byte (m_byError)      final  type 3, n bytes
//   more   type 2, n bytes (possibly 0)           none   after OnEnd or an unknown type
// A packet without the "TV" magic, or of an unknown type, gets no reply and ends the command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/access/PathResolver.h"
#include "core/protocol/Codes.h"
#include "core/protocol/Packet.h"
#include "core/socket/SocketServer.h"

namespace TrovCore {

class CCommandHandler : public Socket::CSocketServer::CHandler {
public:
    CCommandHandler() = default;
    ~CCommandHandler() override = default;

    bool HandlePacket(const uint8_t* packet, uint32_t size, Reply& reply) override;

    // Set by the handler factory.
    void SetPeer(const Socket::PeerInfo& peer) {
        m_strPeerIP = peer.strIP;
        m_bLocalPeer = peer.bLocal;
    }
    const std::string& GetPeerIP() const { return m_strPeerIP; }
    bool IsLocalPeer() const { return m_bLocalPeer; }
    const std::string& GetName() const { return m_strName; }
    uint8_t GetCmd() const { return m_byCmd; }

protected:
    virtual void ParseHeader(const uint8_t* packet, uint32_t size);
    virtual void OnRequest() {}
    virtual void OnData() {}
    virtual void OnEnd() {}

    // Reply builders for the subclasses. The data is copied into the handler (m_pOutData),
    // or, for ReplyView, only referenced: it must outlive the reply.
    void ReplyError(uint8_t code);
    void ReplyEnd(const void* data = nullptr, uint32_t len = 0);
    void ReplyMore(const void* data = nullptr, uint32_t len = 0);
    void ReplyView(uint8_t type, const uint8_t* data, uint32_t len);

    // Resolves a request path for this handler's peer (0 or NOT_FOUND).
    uint8_t ResolvePath(const std::string& wirePath, CResolvedPath& out) const;

    std::string m_strPeerIP;
    bool m_bLocalPeer = false;
    std::string m_strName = "CCommandHandler";
    uint8_t m_byCmd = 0;
    Packet m_inPacket;
    Packet m_outPacket;
    std::vector<uint8_t> m_pOutData;
    uint8_t m_byError = 0;

private:
    void SetReply(uint8_t type, const void* data, uint32_t len);
};

}  // namespace TrovCore
