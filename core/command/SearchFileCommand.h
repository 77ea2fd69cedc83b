// TrovCore::CSearchFileCommand: searches a member's folder tree for names matching a query
// of the search box (words, "phrases", AND, OR, NOT) and fetches the result text
//   <?xml version="1.0" ?><search_result><item name="…" type="1|2" size="…" ctime="…"
//   utime="…" atime="…" dir="…" />…</search_result>
// dir is the folder holding the match with a trailing separator: relative to the member's
// shared drive (backslashes) when it lies inside it, else the member's absolute path.
//
// Request: folder path, query. The text arrives as a 4-byte length followed by parts of at
// most 65528 bytes. An announced length above kMaxListTextBytes, an odd one, or parts that
// overrun or fall short of it end the command with GENERAL_ERROR; the buffer grows with the
// data that actually arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/command/AnnouncedText.h"
#include "core/command/RequestCommand.h"

namespace TrovCore {

class CSearchFileCommand : public CRequestCommand {
public:
    CSearchFileCommand() : CRequestCommand(CMD_SEARCH_FILE) {}

    using CRequestCommand::Begin;
    void Begin(const std::string& ip, uint32_t port, const std::string& folder,
               const std::string& query, int32_t blocking, int32_t retry);

    // The result text (UTF-8) of the last successful run; empty before.
    const std::string& GetData() const { return m_strText; }
    uint32_t GetDataLen() const { return static_cast<uint32_t>(m_strText.size()); }
    void GetData(const char*& text, uint32_t& len) const {
        text = m_strText.c_str();
        len = GetDataLen();
    }

    // As CGetFileListCommand::SetTextSink.
    void SetTextSink(IReplyTextSink* sink) { m_reply.SetSink(sink); }

protected:
    void WriteRequest(CPacketWriter& w) override;
    bool DoSubJob2(const Packet& in, Packet& out) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;
    void Clear() override;

private:
    std::string m_strFolder;
    std::string m_strQuery;
    CAnnouncedText m_reply;
    std::string m_strText;
};

}  // namespace TrovCore
