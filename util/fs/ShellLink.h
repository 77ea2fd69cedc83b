// Shortcut (".lnk") files in the published Shell Link binary format: the bytes only, no
// file-system access (CMisc::CreateLink and CMisc::GetLinkInfo in MiscFsLink.cpp do that).
//
// What we write, in file order:
//   ShellLinkHeader  0x4C bytes: the link CLSID; flags HasLinkInfo | IsUnicode (and
//                    HasWorkingDir when a working folder is given); the target's attributes,
//                    creation/access/write FILETIMEs and the low 32 bits of its size; icon
//                    index 0; ShowCommand SW_SHOWNORMAL; no hot key.
//   LinkInfo         header size 0x24 (the form with the UTF-16 offsets); VolumeID (drive
//                    type, serial, label); LocalBasePath as UTF-8 bytes (the "code page" of
//                    this system is UTF-8); an empty CommonPathSuffix; LocalBasePathUnicode
//                    and CommonPathSuffixUnicode in UTF-16LE.
//   StringData       the working folder, UTF-16LE, when given.
//   ExtraData        the terminal block alone.
// No LinkTargetIDList: its items name objects of the other platform's shell namespace, which a
// POSIX path has no form in. The reader skips one when a link written elsewhere carries it.
//
// The reader checks every structure up to the terminal block against the size of the buffer,
// so a truncated or damaged file is refused rather than read past its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/misc/WinTypes.h"

namespace TrovUtil::Fs {

// VolumeID drive types.
enum : uint32_t {
    kDriveUnknown = 0,
    kDriveRemovable = 2,
    kDriveFixed = 3,
    kDriveRemote = 4,
    kDriveCdrom = 5,
    kDriveRamdisk = 6,
};

// LinkFlags bits the system writes or looks at.
enum : uint32_t {
    kLinkHasTargetIdList = 0x01,
    kLinkHasLinkInfo = 0x02,
    kLinkHasName = 0x04,
    kLinkHasRelativePath = 0x08,
    kLinkHasWorkingDir = 0x10,
    kLinkHasArguments = 0x20,
    kLinkHasIconLocation = 0x40,
    kLinkIsUnicode = 0x80,
    kLinkForceNoLinkInfo = 0x100,
};

inline constexpr uint32_t kShellLinkHeaderSize = 0x4C;
inline constexpr uint32_t kSwShowNormal = 1;

// What a link file says about its target. Text is UTF-8.
struct ShellLinkData {
    std::string target;  // LocalBasePath followed by CommonPathSuffix
    uint32_t attributes = 0;
    FILETIME creationTime;
    FILETIME accessTime;
    FILETIME writeTime;
    uint32_t fileSize = 0;  // the low 32 bits of the target's size
    uint32_t driveType = kDriveFixed;
    uint32_t driveSerial = 0;
    std::string volumeLabel;
    std::string workingDir;  // empty: none written (or none in the file)
    uint32_t linkFlags = 0;  // reader only: the flags found in the header
};

// The bytes of a link file for data. False when a text is not valid UTF-8 or longer than a
// string of the format can hold (65535 UTF-16 units).
bool BuildShellLink(const ShellLinkData& data, std::string& out);

// Parses a whole link file. True with out filled (target from the UTF-16 local base path when
// present, else from the narrow one read as UTF-8); false with a short English reason when a
// structure is malformed, out of bounds, without a local base path, or not decodable.
bool ParseShellLink(std::string_view file, ShellLinkData& out, std::string& reason);

}  // namespace TrovUtil::Fs
