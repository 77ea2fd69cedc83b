// TrovCore::CAnnouncedText: the client's side of an XML reply text that a member sends as its
// UTF-16LE byte length in a first part, then the text in further parts. The length is checked
// (even, at most kMaxListTextBytes) before anything is allocated. Each part is decoded to
// UTF-8 as it arrives, so the client holds the text once, in its UTF-8 form, never the wire
// bytes; with a sink it holds none of it: the sink reads each decoded stretch as it comes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/protocol/Packet.h"
#include "util/text/Utf.h"

namespace TrovCore {

// Takes a reply text stretch by stretch (for example a list-text reader that keeps only the
// entries). Restart is called at every new attempt of the command (also the first), so a run
// that reconnects after a lost connection starts the sink afresh.
class IReplyTextSink {
public:
    virtual ~IReplyTextSink() = default;
    virtual void Restart() = 0;
    // The next stretch of UTF-8 text; false when the text cannot be read (ends the command).
    virtual bool Feed(std::string_view utf8) = 0;
    // The whole text has arrived; false when it is incomplete or not what the sink reads.
    virtual bool Finish() = 0;
};

class CAnnouncedText {
public:
    // Forgets what arrived (the sink, if any, is restarted; it stays set): a new attempt.
    void Reset();
    // Frees what is held once the result was taken; the sink keeps what it read.
    void Release();
    // With a sink the decoded text goes to it instead of into the result string.
    void SetSink(IReplyTextSink* sink) { m_pSink = sink; }
    bool HasLength() const { return m_bHaveLength; }

    // The first part: the announced length. With exactLength the part must hold nothing else.
    bool Announce(const Packet& in, bool exactLength);
    // A further part; false when it runs past the announced length or does not decode.
    bool Append(const Packet& in);
    // A part before the final one: the announcement first, then text.
    bool Receive(const Packet& in, bool exactLength) {
        return m_bHaveLength ? Append(in) : Announce(in, exactLength);
    }
    // The final part: the text is complete when its bytes add up to the announced length and
    // decode. Without an announcement only an empty final part is accepted (an empty text).
    // With a sink, text stays empty and the sink's Finish decides.
    bool Finish(const Packet& in, std::string& text);

private:
    bool Take(const uint8_t* data, uint32_t len);

    IReplyTextSink* m_pSink = nullptr;
    bool m_bHaveLength = false;
    uint32_t m_nExpected = 0;
    uint32_t m_nReceived = 0;          // wire bytes so far
    TrovUtil::CUtf16LEDecoder m_decoder;
    std::string m_text;                // UTF-8 so far (without a sink)
    std::string m_piece;               // one part's UTF-8 (with a sink)
};

}  // namespace TrovCore
