// The catalogue text that tells the user why the companion daemon did not carry out a record
// (a refusal of the system's policy, a missing system service, a disk or route that is not
// the device's), so that a refusal reaches the user as a message instead of a silent gap.
#pragma once

#include <cstdint>

#include "app/service/ServiceChannel.h"

namespace TrovApp {

inline constexpr uint32_t kTextDiskNotAuthorized = 11200;
inline constexpr uint32_t kTextDiskServiceMissing = 11201;
inline constexpr uint32_t kTextNotDeviceDisk = 11202;
inline constexpr uint32_t kTextDiskNotMounted = 11203;
inline constexpr uint32_t kTextRouteNotAuthorized = 11204;
inline constexpr uint32_t kTextNetServiceMissing = 11205;
inline constexpr uint32_t kTextRouteRefused = 11206;
inline constexpr uint32_t kTextProgramRefused = 11207;
inline constexpr uint32_t kTextDaemonNoAnswer = 11208;

// The text for a record that was not carried out (the send failed, or the daemon refused or
// failed it); 0 when it was carried out.
uint32_t ServiceRefusalText(ServiceRecordKind kind, const ServiceSendResult& result);

}  // namespace TrovApp
