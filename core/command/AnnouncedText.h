// TrovCore::CAnnouncedText: the client's side of an XML reply text that a member sends as its
// UTF-16LE byte length in a first part, then the text in further parts. The length is checked
// (even, at most kMaxListTextBytes) before anything is allocated, and the buffer only grows
// with bytes that actually arrive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/protocol/Packet.h"

namespace TrovCore {

class CAnnouncedText {
public:
    void Reset();
    bool HasLength() const { return m_bHaveLength; }

    // The first part: the announced length. With exactLength the part must hold nothing else.
    bool Announce(const Packet& in, bool exactLength);
    // A further part; false when it runs past the announced length.
    bool Append(const Packet& in);
    // A part before the final one: the announcement first, then text.
    bool Receive(const Packet& in, bool exactLength) {
        return m_bHaveLength ? Append(in) : Announce(in, exactLength);
    }
    // The final part: the text is complete when its bytes add up to the announced length and
    // decode. Without an announcement only an empty final part is accepted (an empty text).
    bool Finish(const Packet& in, std::string& text);

private:
    bool m_bHaveLength = false;
    uint32_t m_nExpected = 0;
    std::vector<uint8_t> m_wire;  // UTF-16LE as received
};

}  // namespace TrovCore
