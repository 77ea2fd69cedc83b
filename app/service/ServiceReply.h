// The daemon's answer to the record it has just taken, so that a refusal reaches the user.
// The daemon writes it into the channel's block at kServiceReplyOffset (beyond the record)
// before it resets the event; the sender, still holding its turn, reads it right after the
// reset. Layout, little-endian: uint32 magic "QSR1", int32 outcome, int32 reason, uint32 text
// length, then that many bytes of UTF-8 text (at most kServiceReplyTextMax). A sender clears
// the area before it signals, so a daemon that writes nothing leaves outcome None.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TrovApp {

inline constexpr size_t kServiceReplyOffset = 4096;
inline constexpr size_t kServiceReplyTextMax = 1024;
inline constexpr size_t kServiceReplySize = 16 + kServiceReplyTextMax;

// DryRun: a daemon in dry-run mode took the record and only logged what it would do.
enum class ServiceOutcome : int32_t { None = 0, Done = 1, Refused = 2, Failed = 3, DryRun = 4 };

// Why a record was refused or failed, as far as the user can do something about it.
enum class ServiceReason : int32_t {
    None = 0,
    NotAuthorized = 1,   // the system's policy (polkit) said no
    ServiceMissing = 2,  // the disk service or the network service does not answer
    NotDeviceDisk = 3,   // the disk named is not the device's
    NotDeviceNet = 4,    // the route would not be on the device's network interface
    RouteExists = 5,     // a route to that address exists already
    NoProgram = 6,       // RunProgram without a configured program
    Other = 7,
};

struct ServiceReply {
    ServiceOutcome outcome = ServiceOutcome::None;
    ServiceReason reason = ServiceReason::None;
    std::string text;  // DiskMount: the mount point; refusals: the reason in words
};

// Writes the reply into a block of at least kServiceReplyOffset + kServiceReplySize bytes;
// a longer text is cut at a UTF-8 character boundary.
void WriteServiceReply(unsigned char* block, const ServiceReply& reply);
// Reads it back; a missing magic or a length beyond the area gives outcome None.
ServiceReply ReadServiceReply(const unsigned char* block);
// Zeroes the area.
void ClearServiceReply(unsigned char* block);

const char* ServiceReasonName(ServiceReason reason);

}  // namespace TrovApp
