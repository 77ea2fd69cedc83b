// Encoding and decoding of the companion daemon's records (see ServiceRecord.h).
#include "app/service/ServiceRecord.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "util/text/Utf.h"

namespace TrovApp {

namespace {

// A text field: byte offset and size in UTF-16 units, terminator included.
struct Field {
    // offset is in bytes from the record start; a field spans 2 × units bytes, e.g. address 8 + 32
    // = 40, where the gateway field begins.
    size_t offset;
    size_t units;
    const char* name;
};

constexpr Field kAddressField{8, 16, "address"};
constexpr Field kGatewayField{40, 16, "gateway"};
constexpr Field kDiskField{8, 260, "disk identifier"};
// 528 + 2 × 260 = 1048, so the mount path field ends exactly at the record's end; fields of
// different kinds share offsets, and only one kind's fields must not overlap.
constexpr Field kMountPathField{528, 260, "mount path"};
constexpr Field kWorkFolderField{528, 260, "work folder"};
constexpr Field kGrantPathField{8, 260, "path"};
constexpr Field kAccountField{528, 260, "account name"};
// Starts at 4, where other kinds hold the command word. RunProgram's command is 0, so Begin writes
// nothing there and the path takes those bytes.
constexpr Field kProgramField{4, 260, "program path"};

struct Code {
    int32_t group;
    int32_t command;  // 0: the kind has no command word
};

// A value outside the enum gets {0, 0}; Begin then writes group 0, which DecodeServiceRecord
// refuses.
Code CodeOf(ServiceRecordKind kind) {
    switch (kind) {
        case ServiceRecordKind::NetGateway:
            return {1, 1};
        case ServiceRecordKind::NetAddress:
            return {1, 2};
        case ServiceRecordKind::NetAddressViaGateway:
            return {1, 3};
        case ServiceRecordKind::DiskMount:
            return {2, 1};
        case ServiceRecordKind::DiskUnmount:
            return {2, 2};
        case ServiceRecordKind::DiskRelease:
            return {2, 3};
        case ServiceRecordKind::DiskFormat:
            return {2, 4};
        case ServiceRecordKind::GrantEveryone:
            return {3, 1};
        case ServiceRecordKind::RunProgram:
            return {4, 0};
    }
    return {0, 0};
}

// Little-endian whatever the host order; e.g. 0x01020304 becomes bytes 04 03 02 01. Negative
// values keep their two's-complement bits through the uint32_t cast.
void PutInt32(ServiceRecordBytes& out, size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<unsigned char>(u >> (8 * i));
}

// Inverse of PutInt32: byte i supplies bits 8i to 8i+7.
int32_t GetInt32(const unsigned char* bytes, size_t at) {
    uint32_t u = 0;
    for (size_t i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return static_cast<int32_t>(u);
}

// Starts a record of that kind: all zero, then group and command.
void Begin(ServiceRecordKind kind, ServiceRecordBytes& out) {
    // Zeroing first keeps unwritten bytes zero and gives each text its terminator, because PutText
    // copies no terminating zero.
    out.fill(0);
    const Code c = CodeOf(kind);
    PutInt32(out, 0, c.group);
    if (c.command != 0)
        PutInt32(out, 4, c.command);
}

// units.size()/2 counts UTF-16 units, a surrogate pair counting two, and +1 makes room for the
// terminator. E.g. a 15-character address needs 16 units and fits; 16 characters need 17 and are
// refused with "at most 15".
std::string PutText(ServiceRecordBytes& out, const Field& f, const std::string& text) {
    if (!TrovUtil::IsValidUtf8(text))
        return std::string(f.name) + ": not UTF-8 text";
    const std::string units = TrovUtil::ToUtf16LE(text);
    if (units.size() / 2 + 1 > f.units) {
        return std::string(f.name) + " too long: " + std::to_string(units.size() / 2) +
               " characters, at most " + std::to_string(f.units - 1);
    }
    std::memcpy(out.data() + f.offset, units.data(), units.size());
    return {};
}

// Scans unit by unit for a zero unit inside the field, so reading never goes past f.units. The
// text excludes the terminator. E.g. 16 non-zero units in a 16-unit field leave n = 16 and are
// refused.
std::string GetText(const unsigned char* bytes, const Field& f, std::string& text) {
    const unsigned char* p = bytes + f.offset;
    size_t n = 0;
    while (n < f.units && (p[2 * n] != 0 || p[2 * n + 1] != 0))
        ++n;
    if (n == f.units)
        return std::string(f.name) + ": no terminator inside its field";
    if (!TrovUtil::FromUtf16LE(p, 2 * n, text))
        return std::string(f.name) + ": not valid UTF-16";
    return {};
}

// Encodes a kind with its texts; on failure the output is all zero.
ServiceCodecResult Encode(ServiceRecordKind kind,
                          std::initializer_list<std::pair<Field, const std::string*>> texts,
                          ServiceRecordBytes& out) {
    // Texts are written in list order. On the first failure the whole output is zeroed, so no
    // partial record is left, and the message is prefixed with the kind's name.
    Begin(kind, out);
    for (const auto& [field, text] : texts) {
        std::string err = PutText(out, field, *text);
        if (!err.empty()) {
            out.fill(0);
            return {std::string(ServiceRecordKindName(kind)) + ": " + err};
        }
    }
    return {};
}

}  // namespace

// Values outside the enum give "?".
const char* ServiceRecordKindName(ServiceRecordKind kind) {
    switch (kind) {
        case ServiceRecordKind::NetGateway:
            return "NetGateway";
        case ServiceRecordKind::NetAddress:
            return "NetAddress";
        case ServiceRecordKind::NetAddressViaGateway:
            return "NetAddressViaGateway";
        case ServiceRecordKind::DiskMount:
            return "DiskMount";
        case ServiceRecordKind::DiskUnmount:
            return "DiskUnmount";
        case ServiceRecordKind::DiskRelease:
            return "DiskRelease";
        case ServiceRecordKind::DiskFormat:
            return "DiskFormat";
        case ServiceRecordKind::GrantEveryone:
            return "GrantEveryone";
        case ServiceRecordKind::RunProgram:
            return "RunProgram";
    }
    return "?";
}

ServiceCodecResult EncodeNetGateway(const std::string& gateway, ServiceRecordBytes& out) {
    return Encode(ServiceRecordKind::NetGateway, {{kGatewayField, &gateway}}, out);
}

ServiceCodecResult EncodeNetAddress(const std::string& address, ServiceRecordBytes& out) {
    return Encode(ServiceRecordKind::NetAddress, {{kAddressField, &address}}, out);
}

ServiceCodecResult EncodeNetAddressViaGateway(const std::string& address,
                                              const std::string& gateway, ServiceRecordBytes& out) {
    return Encode(ServiceRecordKind::NetAddressViaGateway,
                  {{kAddressField, &address}, {kGatewayField, &gateway}}, out);
}

ServiceCodecResult EncodeDiskMount(const std::string& disk, const std::string& mountPath,
                                   ServiceRecordBytes& out) {
    return Encode(ServiceRecordKind::DiskMount,
                  {{kDiskField, &disk}, {kMountPathField, &mountPath}}, out);
}

ServiceCodecResult EncodeDiskUnmount(const std::string& mountPath, ServiceRecordBytes& out) {
    return Encode(ServiceRecordKind::DiskUnmount, {{kMountPathField, &mountPath}}, out);
}

ServiceCodecResult EncodeDiskRelease(const std::string& disk, ServiceRecordBytes& out) {
    return Encode(ServiceRecordKind::DiskRelease, {{kDiskField, &disk}}, out);
}

ServiceCodecResult EncodeDiskFormat(const std::string& disk, const std::string& workFolder,
                                    ServiceRecordBytes& out) {
    return Encode(ServiceRecordKind::DiskFormat,
                  {{kDiskField, &disk}, {kWorkFolderField, &workFolder}}, out);
}

ServiceCodecResult EncodeGrantEveryone(const std::string& path, ServiceRecordBytes& out) {
    // The account text is always kEveryoneAccount; the caller chooses only the path.
    const std::string account = kEveryoneAccount;
    return Encode(ServiceRecordKind::GrantEveryone,
                  {{kGrantPathField, &path}, {kAccountField, &account}}, out);
}

ServiceCodecResult EncodeRunProgram(const std::string& program, ServiceRecordBytes& out) {
    return Encode(ServiceRecordKind::RunProgram, {{kProgramField, &program}}, out);
}

// Mount path, work folder, grant path and program all come from r.path; r.account is not read. A
// kind outside the enum zeroes the output.
ServiceCodecResult EncodeServiceRecord(const ServiceRecord& r, ServiceRecordBytes& out) {
    switch (r.kind) {
        case ServiceRecordKind::NetGateway:
            return EncodeNetGateway(r.gateway, out);
        case ServiceRecordKind::NetAddress:
            return EncodeNetAddress(r.address, out);
        case ServiceRecordKind::NetAddressViaGateway:
            return EncodeNetAddressViaGateway(r.address, r.gateway, out);
        case ServiceRecordKind::DiskMount:
            return EncodeDiskMount(r.disk, r.path, out);
        case ServiceRecordKind::DiskUnmount:
            return EncodeDiskUnmount(r.path, out);
        case ServiceRecordKind::DiskRelease:
            return EncodeDiskRelease(r.disk, out);
        case ServiceRecordKind::DiskFormat:
            return EncodeDiskFormat(r.disk, r.path, out);
        case ServiceRecordKind::GrantEveryone:
            return EncodeGrantEveryone(r.path, out);
        case ServiceRecordKind::RunProgram:
            return EncodeRunProgram(r.path, out);
    }
    out.fill(0);
    return {"unknown record kind"};
}

ServiceCodecResult DecodeServiceRecord(const unsigned char* bytes, size_t size,
                                       ServiceRecord& out) {
    // out is reset first. After a size or kind failure it is the default record; after a text
    // failure it keeps its kind and any texts read before the bad one.
    out = ServiceRecord();
    // At least 1048 bytes are required and only those are read, so a longer buffer can be passed.
    if (bytes == nullptr || size < kServiceRecordSize)
        return {"record shorter than " + std::to_string(kServiceRecordSize) + " bytes"};
    const int32_t group = GetInt32(bytes, 0);
    const int32_t command = GetInt32(bytes, 4);
    auto known = [&](ServiceRecordKind kind) {
        out.kind = kind;
        return true;
    };
    bool ok = false;
    // Group 4 is matched before any command test, because in RunProgram bytes 4 to 7 hold the
    // first program-path unit and can have any value.
    if (group == 4) {
        ok = known(ServiceRecordKind::RunProgram);
    } else if (group == 1 && command == 1) {
        ok = known(ServiceRecordKind::NetGateway);
    } else if (group == 1 && command == 2) {
        ok = known(ServiceRecordKind::NetAddress);
    } else if (group == 1 && command == 3) {
        ok = known(ServiceRecordKind::NetAddressViaGateway);
    } else if (group == 2 && command == 1) {
        ok = known(ServiceRecordKind::DiskMount);
    } else if (group == 2 && command == 2) {
        ok = known(ServiceRecordKind::DiskUnmount);
    } else if (group == 2 && command == 3) {
        ok = known(ServiceRecordKind::DiskRelease);
    } else if (group == 2 && command == 4) {
        ok = known(ServiceRecordKind::DiskFormat);
    } else if (group == 3 && command == 1) {
        ok = known(ServiceRecordKind::GrantEveryone);
    }
    if (!ok) {
        if (group == 0)
            return {"no record (group 0)"};
        // E.g. group 5 and command 1 give "unknown record: group 5, command 1".
        return {"unknown record: group " + std::to_string(group) + ", command " +
                std::to_string(command)};
    }
    std::string err;
    // After the first error the remaining fields are skipped, so the message names the first bad
    // field.
    auto get = [&](const Field& f, std::string& text) {
        if (err.empty())
            err = GetText(bytes, f, text);
    };
    switch (out.kind) {
        // Each kind reads the same fields at the same offsets its encoder writes.
        case ServiceRecordKind::NetGateway:
            get(kGatewayField, out.gateway);
            break;
        case ServiceRecordKind::NetAddress:
            get(kAddressField, out.address);
            break;
        case ServiceRecordKind::NetAddressViaGateway:
            get(kAddressField, out.address);
            get(kGatewayField, out.gateway);
            break;
        case ServiceRecordKind::DiskMount:
            get(kDiskField, out.disk);
            get(kMountPathField, out.path);
            break;
        case ServiceRecordKind::DiskUnmount:
            get(kMountPathField, out.path);
            break;
        case ServiceRecordKind::DiskRelease:
            get(kDiskField, out.disk);
            break;
        case ServiceRecordKind::DiskFormat:
            get(kDiskField, out.disk);
            get(kWorkFolderField, out.path);
            break;
        case ServiceRecordKind::GrantEveryone:
            get(kGrantPathField, out.path);
            get(kAccountField, out.account);
            break;
        case ServiceRecordKind::RunProgram:
            get(kProgramField, out.path);
            break;
    }
    if (!err.empty())
        return {std::string(ServiceRecordKindName(out.kind)) + ": " + err};
    return {};
}

}  // namespace TrovApp
