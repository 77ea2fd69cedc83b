// TrovCore::CGetFileListCommand: fetches a member's listing of a folder (mode 1: the folder's
// entries two levels deep) or of its boxes (2 all, 3 open, 4 closed; one level inside each
// box) as the XML list text "<?xml ...?><file_list><item .../>...</file_list>".
//
// The text arrives as a 4-byte length followed by parts of at most 65528 bytes. An announced
// length above kMaxListTextBytes, an odd one, or parts that overrun or fall short of it end
// the command with GENERAL_ERROR; the buffer grows with the data that actually arrives.
// Each part is decoded as it arrives; with a text sink (SetTextSink) the text is handed on
// stretch by stretch and never held whole (GetData stays empty).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/command/AnnouncedText.h"
#include "core/command/PathQueryCommand.h"

namespace TrovCore {

class CGetFileListCommand : public CPathQueryCommand {
public:
    enum : uint8_t {
        MODE_FOLDER = 1,
        MODE_ALL_BOXES = 2,
        MODE_OPEN_BOXES = 3,
        MODE_CLOSED_BOXES = 4
    };

    CGetFileListCommand() : CPathQueryCommand(CMD_GET_FILE_LIST) {}

    using CPathQueryCommand::Begin;
    void Begin(const std::string& ip, uint32_t port, uint8_t mode, const std::string& path,
               int32_t blocking, int32_t retry);

    // The list text (UTF-8); empty when the listing was empty or none arrived yet.
    const std::string& GetData() const { return m_strText; }
    // Its length in bytes.
    uint32_t GetDataLen() const { return static_cast<uint32_t>(m_strText.size()); }
    void GetData(const char*& text, uint32_t& len) const {
        text = m_strText.c_str();
        len = GetDataLen();
    }

    // Hands the text to sink while it arrives instead of keeping it (null: keep it). The sink
    // must outlive the command's runs; set it before Begin.
    void SetTextSink(IReplyTextSink* sink) { m_reply.SetSink(sink); }

protected:
    void WritePrefix(CPacketWriter& w) override { w.WriteU8(m_byMode); }
    bool DoSubJob2(const Packet& in, Packet& out) override;
    bool TakeResult(const Packet& in) override;
    void Clear() override;

private:
    uint8_t m_byMode = MODE_FOLDER;
    CAnnouncedText m_reply;
    std::string m_strText;
};

}  // namespace TrovCore
