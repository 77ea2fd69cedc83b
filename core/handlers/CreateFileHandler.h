// TrovCore::CCreateFileHandler: creates an empty file or a folder for a peer (command 6).
//
// With make-unique the name becomes the first free "name (n).ext". An existing entry is
// refused (5) unless overwrite is set; an existing file is then replaced by an empty one,
// also when it is read-only (its read-only attribute is cleared first). A file is refused
// with 20 when the free space of its folder's volume, plus the size of the file it replaces,
// is less than the size asked for. The reply is the XML text of the created entry, its
// name escaped. A name that no XML text can carry is refused as an invalid name (3).
#pragma once

#include <cstdint>
#include <string>

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CAnchoredPath;

class CCreateFileHandler : public CCommandHandler {
public:
    CCreateFileHandler();

protected:
    void OnRequest() override;

private:
    uint8_t Create(CAnchoredPath& target, uint8_t kind, uint64_t size, bool overwrite);
    uint8_t CreateOnce(CAnchoredPath& target, bool file, int attempt);
    bool BuildReply(const CAnchoredPath& target, std::string& utf16);
};

}  // namespace TrovCore
