// Writer and reader of the Shell Link structures (see ShellLink.h). All numbers are
// little-endian. The reader works on a string_view of the whole file and checks every offset
// and length against it before use.
#include "util/fs/ShellLink.h"

#include <array>

#include "util/text/Utf.h"

namespace TrovUtil::Fs {

namespace {

// 00021401-0000-0000-C000-000000000046 in its stored byte order.
constexpr std::array<unsigned char, 16> kLinkClsid = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t kLinkInfoHeaderNarrow = 0x1C;   // no UTF-16 offsets
constexpr uint32_t kLinkInfoHeaderUnicode = 0x24;  // with LocalBasePathOffsetUnicode etc.
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x01;
constexpr uint32_t kVolumeIdHeader = 0x10;          // VolumeIDSize must be larger than this
constexpr uint32_t kVolumeLabelUnicodeMark = 0x14;  // VolumeLabelOffset meaning "see Unicode"
constexpr size_t kMaxStringUnits = 0xFFFF;

// StringData strings, in the order they are stored, with the flag announcing each.
constexpr std::array<uint32_t, 5> kStringFlags = {kLinkHasName, kLinkHasRelativePath,
                                                  kLinkHasWorkingDir, kLinkHasArguments,
                                                  kLinkHasIconLocation};

// ---- writing ---------------------------------------------------------------------------

void PutU16(std::string& b, uint16_t v) {
    // Low byte first, then the high byte: 0x1234 is appended as 0x34, 0x12.
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}

// Appends the four bytes of v, lowest first, so 0x4C becomes 4C 00 00 00.
void PutU32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Overwrites four bytes already in b, so it only back-patches sizes and offsets into space that is
// already reserved. The caller must keep at + 4 within b.
void PutU32At(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A FILETIME is stored as its low 32-bit half followed by its high half, 8 bytes in all.
void PutFileTime(std::string& b, const FILETIME& ft) {
    PutU32(b, ft.dwLowDateTime);
    PutU32(b, ft.dwHighDateTime);
}

bool HasNul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// The result is exactly kShellLinkHeaderSize bytes: 4 + 16 + 4 + 4 + 3×8 + 4 + 4 + 4 + 2 + 10 = 76
// = 0x4C. ParseShellLink reads the same fields at fixed offsets, so the order of the appends must
// not change.
std::string Header(const ShellLinkData& d, uint32_t flags) {
    std::string h;
    PutU32(h, kShellLinkHeaderSize);
    h.append(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size());
    PutU32(h, flags);
    PutU32(h, d.attributes);
    PutFileTime(h, d.creationTime);
    PutFileTime(h, d.accessTime);
    PutFileTime(h, d.writeTime);
    PutU32(h, d.fileSize);
    PutU32(h, 0);  // IconIndex
    PutU32(h, kSwShowNormal);
    PutU16(h, 0);        // HotKey: none
    h.append(10, '\0');  // Reserved1..3
    return h;
}

// The VolumeIDSize slot is written as 0 first and patched once the label length is known. With
// label "DATA" the size is 16 header bytes + 4 + 1 terminator = 21.
std::string VolumeId(const ShellLinkData& d) {
    std::string v;
    PutU32(v, 0);  // VolumeIDSize, set below
    PutU32(v, d.driveType);
    PutU32(v, d.driveSerial);
    PutU32(v, kVolumeIdHeader);  // VolumeLabelOffset: the label follows at once
    v += d.volumeLabel;
    v += '\0';
    PutU32At(v, 0, static_cast<uint32_t>(v.size()));
    return v;
}

// The 0x24 header is reserved as zero bytes and filled in at the end, because every offset in it
// is known only after the body has been laid out. Offsets count from the start of LinkInfo. With
// an empty label and target "/a": VolumeID at 36 (17 bytes), LocalBasePath at 53, suffix at 56,
// one pad byte, LocalBasePathUnicode at 58.
std::string LinkInfo(const ShellLinkData& d) {
    std::string info(kLinkInfoHeaderUnicode, '\0');
    const size_t volumeAt = info.size();
    info += VolumeId(d);
    const size_t baseAt = info.size();
    info += d.target;  // the narrow form: UTF-8 is this system's code page
    info += '\0';
    const size_t suffixAt = info.size();
    info += '\0';
    // Continuing that example, the size after the suffix is 57, which is odd, so one zero byte
    // makes it 58.
    if (info.size() % 2)
        info += '\0';  // UTF-16 strings start on even offsets
    const size_t wideBaseAt = info.size();
    info += ToUtf16LE(d.target, true);
    const size_t wideSuffixAt = info.size();
    // The empty CommonPathSuffixUnicode is a single zero UTF-16 unit.
    info += std::string(2, '\0');

    // LinkInfoSize covers the whole structure. The reader hands ParseLinkInfo a view of exactly
    // this many bytes.
    PutU32At(info, 0x00, static_cast<uint32_t>(info.size()));
    PutU32At(info, 0x04, kLinkInfoHeaderUnicode);
    PutU32At(info, 0x08, kVolumeIdAndLocalBasePath);
    PutU32At(info, 0x0C, static_cast<uint32_t>(volumeAt));
    PutU32At(info, 0x10, static_cast<uint32_t>(baseAt));
    PutU32At(info, 0x14, 0);  // CommonNetworkRelativeLinkOffset: none
    PutU32At(info, 0x18, static_cast<uint32_t>(suffixAt));
    PutU32At(info, 0x1C, static_cast<uint32_t>(wideBaseAt));
    PutU32At(info, 0x20, static_cast<uint32_t>(wideSuffixAt));
    return info;
}

// ---- reading ---------------------------------------------------------------------------

bool GetU16(std::string_view b, size_t at, uint16_t& v) {
    // at is tested first so that b.size() - at cannot wrap around when at lies past the end.
    if (at > b.size() || b.size() - at < 2)
        return false;
    v = static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                              static_cast<unsigned char>(b[at + 1]) << 8);
    return true;
}

bool GetU32(std::string_view b, size_t at, uint32_t& v) {
    if (at > b.size() || b.size() - at < 4)
        return false;
    v = 0;
    // Bytes are assembled from the highest address down, giving a little-endian value.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return true;
}

// The read results are not checked. ParseShellLink calls this only at offsets whose 8 bytes lie
// inside the 0x4C header it has already checked.
FILETIME GetFileTime(std::string_view b, size_t at) {
    FILETIME ft;
    GetU32(b, at, ft.dwLowDateTime);
    GetU32(b, at + 4, ft.dwHighDateTime);
    return ft;
}

// A zero-terminated byte string starting at b[at]; false when it runs off the end.
bool NarrowZ(std::string_view b, size_t at, std::string& out) {
    // An at equal to the size is also refused, so an empty string needs its terminator inside the
    // view.
    if (at >= b.size())
        return false;
    const size_t end = b.find('\0', at);
    if (end == std::string_view::npos)
        return false;
    out.assign(b.substr(at, end - at));
    return true;
}

// A zero-terminated UTF-16LE string starting at b[at]; false when it runs off the end.
bool WideZ(std::string_view b, size_t at, std::u16string& out) {
    out.clear();
    // The loop reads whole 2-byte units. A single trailing byte cannot form a unit, so a string
    // that reaches it returns false.
    for (size_t i = at; i < b.size() && b.size() - i >= 2; i += 2) {
        const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                                 static_cast<unsigned char>(b[i + 1]) << 8);
        if (u == 0)
            return true;
        out += u;
    }
    return false;
}

// Fails either when no zero unit ends the string or when the units are not valid UTF-16.
bool WideZToUtf8(std::string_view b, size_t at, std::string& out) {
    std::u16string units;
    return WideZ(b, at, units) && Utf16ToUtf8(units, out);
}

// Lets a parser set the reason and return false in one statement.
bool Fail(std::string& reason, const char* why) {
    reason = why;
    return false;
}

// The VolumeID at info[at]: bounds and the label (left empty when not decodable).
bool ParseVolumeId(std::string_view info, size_t at, ShellLinkData& d, std::string& reason) {
    uint32_t size = 0;
    // The size must go past the 16-byte header so there is room for a label. It must also fit in
    // what is left of info. Since inBody holds at below info.size(), the subtraction does not
    // wrap.
    if (!GetU32(info, at, size) || size <= kVolumeIdHeader || size > info.size() - at) {
        return Fail(reason, "VolumeID out of bounds");
    }
    // Later offsets are relative to the VolumeID and are bounded by this view, not by the whole
    // LinkInfo.
    const std::string_view vol = info.substr(at, size);
    uint32_t labelAt = 0;
    GetU32(vol, 4, d.driveType);
    GetU32(vol, 8, d.driveSerial);
    GetU32(vol, 12, labelAt);
    std::string label;
    // A label offset of 0x14 means the narrow label is absent and the UTF-16 label offset sits in
    // the 4 bytes at 16.
    if (labelAt == kVolumeLabelUnicodeMark) {
        uint32_t wideAt = 0;
        // A UTF-16 label may not start inside the 0x14-byte extended header.
        if (!GetU32(vol, 16, wideAt) || wideAt < kVolumeLabelUnicodeMark) {
            return Fail(reason, "VolumeID label out of bounds");
        }
        std::u16string units;
        if (!WideZ(vol, wideAt, units))
            return Fail(reason, "VolumeID label out of bounds");
        // If the label cannot be decoded, the result is not checked, and the ParseVolumeId header
        // comment says the label is then left empty.
        Utf16ToUtf8(units, label);
    } else {
        // The narrow label must start after the 16-byte header.
        if (labelAt < kVolumeIdHeader || !NarrowZ(vol, labelAt, label)) {
            return Fail(reason, "VolumeID label out of bounds");
        }
        if (!IsValidUtf8(label))
            label.clear();  // another code page: not needed here
    }
    d.volumeLabel = label;
    return true;
}

// LinkInfo as the view info (exactly LinkInfoSize bytes): the volume and the target.
bool ParseLinkInfo(std::string_view info, ShellLinkData& d, std::string& reason) {
    // Values that cannot be read stay 0. ParseShellLink passes at least 0x1C bytes, so the fields
    // up to offset 0x18 are all present.
    uint32_t headerSize = 0, flags = 0, volumeAt = 0, baseAt = 0, suffixAt = 0;
    GetU32(info, 4, headerSize);
    GetU32(info, 8, flags);
    GetU32(info, 12, volumeAt);
    GetU32(info, 16, baseAt);
    GetU32(info, 24, suffixAt);
    // Two header sizes are accepted: exactly 0x1C (no UTF-16 offsets), or at least 0x24 and within
    // the structure. A size such as 0x20 is refused.
    if (headerSize != kLinkInfoHeaderNarrow &&
        (headerSize < kLinkInfoHeaderUnicode || headerSize > info.size())) {
        return Fail(reason, "LinkInfo header size invalid");
    }
    if (!(flags & kVolumeIdAndLocalBasePath)) {
        return Fail(reason, "no local base path (network-only link)");
    }
    // Every structure lies in the body, after the header.
    auto inBody = [&](uint32_t at) { return at >= headerSize && at < info.size(); };
    if (!inBody(volumeAt))
        return Fail(reason, "VolumeID out of bounds");
    if (!ParseVolumeId(info, volumeAt, d, reason))
        return false;
    std::string base, suffix;
    if (!inBody(baseAt) || !NarrowZ(info, baseAt, base)) {
        return Fail(reason, "LocalBasePath out of bounds");
    }
    // A suffix offset of 0 means no suffix, and suffix then stays empty.
    if (suffixAt != 0 && (!inBody(suffixAt) || !NarrowZ(info, suffixAt, suffix))) {
        return Fail(reason, "CommonPathSuffix out of bounds");
    }
    // Computed before the UTF-16 strings may overwrite base and suffix, so it judges only the
    // narrow bytes.
    const bool narrowValid = IsValidUtf8(base) && IsValidUtf8(suffix);

    uint32_t wideBaseAt = 0, wideSuffixAt = 0;
    if (headerSize >= kLinkInfoHeaderUnicode) {
        GetU32(info, 0x1C, wideBaseAt);
        GetU32(info, 0x20, wideSuffixAt);
    }
    // When the UTF-16 base exists it replaces the narrow one, and narrow bytes in another code
    // page are then not an error. Without a UTF-16 suffix, the narrow suffix must still be UTF-8.
    if (wideBaseAt != 0) {
        if (!inBody(wideBaseAt) || !WideZToUtf8(info, wideBaseAt, base)) {
            return Fail(reason, "LocalBasePathUnicode out of bounds or not UTF-16");
        }
        if (wideSuffixAt != 0) {
            if (!inBody(wideSuffixAt) || !WideZToUtf8(info, wideSuffixAt, suffix)) {
                return Fail(reason, "CommonPathSuffixUnicode out of bounds or not UTF-16");
            }
        } else if (!IsValidUtf8(suffix)) {
            return Fail(reason, "CommonPathSuffix is not UTF-8");
        }
    } else if (!narrowValid) {
        return Fail(reason, "LocalBasePath is not UTF-8");
    }
    if (base.empty())
        return Fail(reason, "empty LocalBasePath");
    // The target is the base path followed by the suffix (empty for a local target).
    if (!suffix.empty() && base.back() != '/' && suffix.front() != '/')
        base += '/';
    d.target = base + suffix;
    return true;
}

// StringData at file[pos]: skips every string, keeps the working folder. pos moves past it.
bool ParseStringData(std::string_view file, size_t& pos, ShellLinkData& d, std::string& reason) {
    // The IsUnicode flag decides the width of every string: the counts are in characters, so count
    // 5 means 10 bytes when it is set and 5 when it is not.
    const bool unicode = d.linkFlags & kLinkIsUnicode;
    for (uint32_t flag : kStringFlags) {
        if (!(d.linkFlags & flag))
            continue;
        uint16_t count = 0;
        // Each string is a 16-bit count followed by that many characters, with no terminator.
        if (!GetU16(file, pos, count))
            return Fail(reason, "StringData truncated");
        const size_t bytes = size_t(count) * (unicode ? 2 : 1);
        pos += 2;
        // GetU16 has already shown that pos is within the file, so file.size() - pos does not
        // wrap.
        if (bytes > file.size() - pos)
            return Fail(reason, "StringData truncated");
        const std::string_view text = file.substr(pos, bytes);
        pos += bytes;
        // Strings other than the working folder are only stepped over, so that pos ends after the
        // last one.
        if (flag != kLinkHasWorkingDir)
            continue;
        std::string dir;
        if (unicode) {
            // Units are rebuilt from the bytes in the view, low byte first. The view's length is
            // exactly 2 × count.
            std::u16string units(count, u'\0');
            for (size_t i = 0; i < count; ++i) {
                units[i] = static_cast<char16_t>(static_cast<unsigned char>(text[2 * i]) |
                                                 static_cast<unsigned char>(text[2 * i + 1]) << 8);
            }
            Utf16ToUtf8(units, dir);  // not decodable: left empty, it is not needed
        } else if (IsValidUtf8(text)) {
            dir.assign(text);
        }
        d.workingDir = dir;
    }
    return true;
}

// ExtraData at file[pos]: blocks of at least 8 bytes up to the terminal block (size < 4).
bool ParseExtraData(std::string_view file, size_t pos, std::string& reason) {
    // pos is a copy, and each block of 8 or more bytes moves it forward, so the loop ends either
    // at the terminal block or on a failure.
    for (;;) {
        uint32_t blockSize = 0;
        if (!GetU32(file, pos, blockSize))
            return Fail(reason, "ExtraData truncated");
        if (blockSize < 4)
            return true;  // TerminalBlock
        // A block of 4 to 7 bytes is too short to be a real block and too large to be the terminal
        // block.
        if (blockSize < 8)
            return Fail(reason, "ExtraData block size invalid");
        if (blockSize > file.size() - pos)
            return Fail(reason, "ExtraData truncated");
        pos += blockSize;
    }
}

}  // namespace

bool BuildShellLink(const ShellLinkData& data, std::string& out) {
    // The same three texts are checked: each must be UTF-8 without NUL, and its UTF-16 length must
    // fit the 16-bit counts of the format.
    for (const std::string* text : {&data.target, &data.volumeLabel, &data.workingDir}) {
        if (!IsValidUtf8(*text) || HasNul(*text) || Utf16Length(*text) > kMaxStringUnits) {
            return false;
        }
    }
    // An empty target would produce an empty LocalBasePath, which ParseLinkInfo refuses.
    if (data.target.empty())
        return false;
    uint32_t flags = kLinkHasLinkInfo | kLinkIsUnicode;
    if (!data.workingDir.empty())
        flags |= kLinkHasWorkingDir;

    out = Header(data, flags);
    out += LinkInfo(data);
    if (!data.workingDir.empty()) {
        // The count is in UTF-16 units, matching how ParseStringData reads it when IsUnicode is
        // set.
        PutU16(out, static_cast<uint16_t>(Utf16Length(data.workingDir)));
        out += ToUtf16LE(data.workingDir);
    }
    // A 4-byte size below 4 is what ParseExtraData takes as the terminal block.
    PutU32(out, 0);  // ExtraData: the terminal block alone
    return true;
}

bool ParseShellLink(std::string_view file, ShellLinkData& out, std::string& reason) {
    // On success reason stays empty. On failure out is left untouched, because results are built
    // in d and moved into out only at the end.
    reason.clear();
    ShellLinkData d;
    uint32_t headerSize = 0;
    // Both checks are needed: the size field must name 0x4C, and the buffer must really hold that
    // many bytes, before the fixed-offset reads below.
    if (!GetU32(file, 0, headerSize) || headerSize != kShellLinkHeaderSize ||
        file.size() < kShellLinkHeaderSize) {
        return Fail(reason, "not a shell link (header size)");
    }
    if (file.substr(4, 16) !=
        std::string_view(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size())) {
        return Fail(reason, "not a shell link (class id)");
    }
    GetU32(file, 0x14, d.linkFlags);
    GetU32(file, 0x18, d.attributes);
    d.creationTime = GetFileTime(file, 0x1C);
    d.accessTime = GetFileTime(file, 0x24);
    d.writeTime = GetFileTime(file, 0x2C);
    GetU32(file, 0x34, d.fileSize);

    size_t pos = kShellLinkHeaderSize;
    if (d.linkFlags & kLinkHasTargetIdList) {
        uint16_t idListSize = 0;
        // The ID list is a 16-bit size followed by that many bytes. It is skipped, and GetU16 has
        // already guaranteed the two size bytes, so the subtraction does not wrap.
        if (!GetU16(file, pos, idListSize) || idListSize > file.size() - pos - 2) {
            return Fail(reason, "LinkTargetIDList truncated");
        }
        pos += 2 + size_t(idListSize);
    }
    // The target path is taken only from LinkInfo, so a link without one, or one that forces it
    // off, is refused.
    if (!(d.linkFlags & kLinkHasLinkInfo) || (d.linkFlags & kLinkForceNoLinkInfo)) {
        return Fail(reason, "no LinkInfo (target only in the shell's item list)");
    }
    uint32_t linkInfoSize = 0;
    // At least 0x1C bytes are required so that ParseLinkInfo's header reads all land inside its
    // view.
    if (!GetU32(file, pos, linkInfoSize) || linkInfoSize < kLinkInfoHeaderNarrow ||
        linkInfoSize > file.size() - pos) {
        return Fail(reason, "LinkInfo truncated");
    }
    if (!ParseLinkInfo(file.substr(pos, linkInfoSize), d, reason))
        return false;
    pos += linkInfoSize;

    if (!ParseStringData(file, pos, d, reason))
        return false;
    if (!ParseExtraData(file, pos, reason))
        return false;
    out = std::move(d);
    return true;
}

}  // namespace TrovUtil::Fs
