// The steps of formatting the device's disk as the windows show them (a checklist: the
// format tool reports no percentage), the outcome of the whole command, and the texts of
// both by catalogue number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/session/SessionObserver.h"

namespace TrovApp {

enum class FormatStage {
    Preparing,   // the format folder and the files to write are being made
    Unmounting,  // the daemon releases the disk
    Formatting,  // mkfs.fat
    Writing,     // the system folder, the boxes and the receive folder
    Checking,    // fsck.fat
    Reopening,   // the disk is mounted again and the box stores reopened
};

inline constexpr FormatStage kFormatStages[] = {
    FormatStage::Preparing, FormatStage::Unmounting, FormatStage::Formatting,
    FormatStage::Writing,   FormatStage::Checking,   FormatStage::Reopening,
};

enum class FormatResult {
    NotRun,  // ended before anything was sent: no single device disk, a No, a cancel
    Done,    // formatted (message 10233, or 10882 when the disk could not be opened again)
    Failed,  // 10234
    InUse,   // 10235: the disk could not be released
};

// The catalogue texts of the command.
inline constexpr uint32_t kTextFormatCaption = 10057;
inline constexpr uint32_t kTextFormatConfirm1 = 10801;
inline constexpr uint32_t kTextFormatConfirm2 = 10800;
inline constexpr uint32_t kTextFormatJobsRunning = 10039;
inline constexpr uint32_t kTextFormatJobsCaption = 10040;
inline constexpr uint32_t kTextFormatDefaultBox = 10231;
inline constexpr uint32_t kTextFormatDone = 10233;
inline constexpr uint32_t kTextFormatFailed = 10234;
inline constexpr uint32_t kTextFormatInUse = 10235;
inline constexpr uint32_t kTextFormatHeading = 10881;
inline constexpr uint32_t kTextFormatNotReopened = 10882;

struct FormatOutcome {
    FormatResult result = FormatResult::NotRun;
    // What the user is told (caption 10057, information icon); textId 0 for a silent end.
    UserMessage message;
    std::string detail;  // for the log: why it failed
};

uint32_t FormatStageTextId(FormatStage stage);
const char* FormatStageName(FormatStage stage);
const char* FormatResultName(FormatResult result);
// The outcome's message for a result (caption 10057, information icon); NotRun: none.
UserMessage FormatResultMessage(FormatResult result, bool reopened = true);

// How a format reports: each stage as it begins (in order, on any thread), then the end.
using FormatStageFn = std::function<void(FormatStage stage, uint32_t textId)>;
using FormatEndFn = std::function<void(const FormatOutcome& outcome)>;

}  // namespace TrovApp
