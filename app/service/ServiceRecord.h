// The records the application hands to the companion daemon (quillora-serviced): fixed
// 1048-byte blocks, little-endian, every byte not written zero. int32 group at 0, int32
// command at 4 (RunProgram has no command word), texts zero-terminated UTF-16LE in fixed
// fields. One encoder per kind; one decoder for the daemon. Errors are values: an encoder
// refuses a text that does not fit its field (with the terminator) or is not UTF-8, the
// decoder refuses an unknown kind or a text without its terminator inside its field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace TrovApp {

inline constexpr size_t kServiceRecordSize = 1048;
using ServiceRecordBytes = std::array<unsigned char, kServiceRecordSize>;

enum class ServiceRecordKind {
    NetGateway,            // 1,1: gateway (16 units at 40)
    NetAddress,            // 1,2: address (16 units at 8)
    NetAddressViaGateway,  // 1,3: address (16 at 8), gateway (16 at 40)
    DiskMount,             // 2,1: disk (260 at 8), mount path (260 at 528)
    DiskUnmount,           // 2,2: mount path (260 at 528)
    DiskRelease,           // 2,3: disk (260 at 8)
    DiskFormat,            // 2,4: disk (260 at 8), work folder (260 at 528)
    GrantEveryone,         // 3,1: path (260 at 8), account "everyone" (260 at 528)
    RunProgram,            // 4: program path (260 at 4)
};

// The account name a GrantEveryone record carries.
inline constexpr const char* kEveryoneAccount = "everyone";

// A decoded record: the texts its kind carries, the others empty.
struct ServiceRecord {
    ServiceRecordKind kind = ServiceRecordKind::NetGateway;
    std::string address;  // NetAddress, NetAddressViaGateway
    std::string gateway;  // NetGateway, NetAddressViaGateway
    std::string disk;     // DiskMount, DiskRelease, DiskFormat
    // DiskMount, DiskUnmount (mount path), DiskFormat (work folder), GrantEveryone, RunProgram
    std::string path;
    std::string account;  // GrantEveryone
};

// The result of encoding or decoding: empty error on success.
struct ServiceCodecResult {
    std::string error;
    bool ok() const { return error.empty(); }
};

ServiceCodecResult EncodeNetGateway(const std::string& gateway, ServiceRecordBytes& out);
ServiceCodecResult EncodeNetAddress(const std::string& address, ServiceRecordBytes& out);
ServiceCodecResult EncodeNetAddressViaGateway(const std::string& address,
                                              const std::string& gateway, ServiceRecordBytes& out);
ServiceCodecResult EncodeDiskMount(const std::string& disk, const std::string& mountPath,
                                   ServiceRecordBytes& out);
ServiceCodecResult EncodeDiskUnmount(const std::string& mountPath, ServiceRecordBytes& out);
ServiceCodecResult EncodeDiskRelease(const std::string& disk, ServiceRecordBytes& out);
// The work folder holds what the daemon writes onto the new file system and the status file
// it reports through (docs/companion-service.md).
ServiceCodecResult EncodeDiskFormat(const std::string& disk, const std::string& workFolder,
                                    ServiceRecordBytes& out);
ServiceCodecResult EncodeGrantEveryone(const std::string& path, ServiceRecordBytes& out);
ServiceCodecResult EncodeRunProgram(const std::string& program, ServiceRecordBytes& out);
// Any record, by its kind (the daemon's tests and the sender's convenience form).
ServiceCodecResult EncodeServiceRecord(const ServiceRecord& record, ServiceRecordBytes& out);

// Reads a record. An all-zero block (group 0) is "no record" and refused as such.
ServiceCodecResult DecodeServiceRecord(const unsigned char* bytes, size_t size, ServiceRecord& out);

// The kind's name as used in logs and documents ("NetGateway", ...).
const char* ServiceRecordKindName(ServiceRecordKind kind);

}  // namespace TrovApp
