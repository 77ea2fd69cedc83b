// Names and texts of the format's stages and results (see FormatStages.h).
#include "app/format/FormatStages.h"

#include "util/text/TextCatalogue.h"

namespace TrovApp {

// The switch has no default, so a stage added to the enum without a case here can draw a compiler
// warning. 0 comes back only for a value outside the enum.
uint32_t FormatStageTextId(FormatStage stage) {
    switch (stage) {
        case FormatStage::Preparing:
            return 10875;
        case FormatStage::Unmounting:
            return 10876;
        case FormatStage::Formatting:
            return 10877;
        case FormatStage::Writing:
            return 10878;
        case FormatStage::Checking:
            return 10879;
        case FormatStage::Reopening:
            return 10880;
    }
    return 0;
}

// Used for log text; "?" only for a value outside the enum.
const char* FormatStageName(FormatStage stage) {
    switch (stage) {
        case FormatStage::Preparing:
            return "Preparing";
        case FormatStage::Unmounting:
            return "Unmounting";
        case FormatStage::Formatting:
            return "Formatting";
        case FormatStage::Writing:
            return "Writing";
        case FormatStage::Checking:
            return "Checking";
        case FormatStage::Reopening:
            return "Reopening";
    }
    return "?";
}

const char* FormatResultName(FormatResult result) {
    switch (result) {
        case FormatResult::NotRun:
            return "NotRun";
        case FormatResult::Done:
            return "Done";
        case FormatResult::Failed:
            return "Failed";
        case FormatResult::InUse:
            return "InUse";
    }
    return "?";
}

// NotRun returns before caption and text are filled in, which is how the outcome of a silent end
// carries no message.
UserMessage FormatResultMessage(FormatResult result, bool reopened) {
    UserMessage m;
    m.error = false;
    switch (result) {
        case FormatResult::NotRun:
            return m;
        case FormatResult::Done:
            // reopened matters only for Done: Done with reopened false gives
            // kTextFormatNotReopened instead of kTextFormatDone.
            m.textId = reopened ? kTextFormatDone : kTextFormatNotReopened;
            break;
        case FormatResult::Failed:
            m.textId = kTextFormatFailed;
            break;
        case FormatResult::InUse:
            m.textId = kTextFormatInUse;
            break;
    }
    m.captionId = kTextFormatCaption;
    // The text is loaded only after the id is chosen, so each shown result carries caption, id and
    // text together.
    m.text = TrovUtil::LoadText(m.textId);
    return m;
}

}  // namespace TrovApp
