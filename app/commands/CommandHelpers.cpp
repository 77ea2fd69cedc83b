// The blocking command helpers: one shared run-and-report step, and per command its
// arguments, its default caption and its output.
#include "app/commands/CommandHelpers.h"

#include <pugixml.hpp>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandWait.h"
#include "core/command/CheckFileExistCommand.h"
#include "core/command/CreateFileCommand.h"
#include "core/command/CreateLinkCommand.h"
#include "core/command/DeleteFileCommand.h"
#include "core/command/GetDiskCapacityCommand.h"
#include "core/command/GetFileListCommand.h"
#include "core/command/GetFilePropertyCommand.h"
#include "core/command/GetFileSystemCommand.h"
#include "core/command/GetFileTypeCommand.h"
#include "core/command/GetLinkInfoCommand.h"
#include "core/command/GetMemberInfoCommand.h"
#include "core/command/RenameFileCommand.h"
#include "core/command/SearchFileCommand.h"
#include "core/protocol/Codes.h"
#include "util/log/Logger.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {

// Default captions of the error reports.
constexpr uint32_t kTextCaptionCreateLink = 10015;
constexpr uint32_t kTextCaptionRename = 10049;
constexpr uint32_t kTextCaptionFileList = 10702;
constexpr uint32_t kTextCaptionCreate = 10703;
constexpr uint32_t kTextCaptionProperty = 10704;
constexpr uint32_t kTextCaptionFileType = 10705;
constexpr uint32_t kTextCaptionDelete = 10706;
constexpr uint32_t kTextCaptionLinkInfo = 10707;
constexpr uint32_t kTextCaptionCheckExist = 10708;
constexpr uint32_t kTextCaptionMemberInfo = 10709;
constexpr uint32_t kTextCaptionFileSystem = 10710;
constexpr uint32_t kTextCaptionDiskCapacity = 10712;
constexpr uint32_t kTextCaptionSearch = 10041;

// This is the report policy. Always reports, WhenAsked reports only when HelperOptions::showErrors
// is set, and Never neither shows nor logs. The code is still returned in every case.
enum class Shows { Always, WhenAsked, Never };

// Holds what differs between helpers in the shared run step: the default caption, the report
// policy, and the thread the command runs on.
struct Run {
    uint32_t captionId;
    Shows shows;
    bool onCallingThread;  // the command runs inside its Begin
};

std::string Caption(const Run& run, const HelperOptions& opt) {
    // The caller's title wins. Only an empty title falls back to the catalogue text of the
    // helper's default caption.
    return opt.title.empty() ? TrovUtil::LoadText(run.captionId) : opt.title;
}

// Begins the command through begin(blocking), waits, and reports an error. ok tells that the
// command ran to success, so its outputs may be taken. A command that should run on the
// calling thread still gets a thread of its own when a cancel flag is given, since a Begin
// that runs the whole job cannot see the flag.
uint8_t RunAndReport(TrovCore::CCommand& cmd, const std::function<void(int32_t)>& begin,
                     const Run& run, const HelperOptions& opt, bool& ok) {
    // 1 asks Begin to run the command on this thread. It is chosen only when the helper wants that
    // and no cancel flag is given; otherwise 0 gives the command its own thread, where the flag
    // can end it.
    const int32_t blocking = run.onCallingThread && opt.cancel == nullptr ? 1 : 0;
    bool cancelled = false;
    const uint32_t code = RunCommand(
        cmd, [&] { begin(blocking); }, opt.cancel, &cancelled);
    // Outputs may be read only when this is true. A cancelled run is never ok, whatever code it
    // brought back.
    ok = !cancelled && code == TrovCore::SUCCESS;
    // A cancel returns 0, as a success does, but leaves ok false. The helper then fills no output,
    // and no report is shown or logged.
    if (cancelled || code == TrovCore::SUCCESS)
        return TrovCore::SUCCESS;
    if (run.shows == Shows::Always || (run.shows == Shows::WhenAsked && opt.showErrors))
        ShowCommandError(code, Caption(run, opt), opt.onError);
    // The 32-bit code is returned as a byte.
    return static_cast<uint8_t>(code);
}

// The name attribute of the first element of the create reply that carries one (the
// created item below the list element); empty when there is none.
std::string CreatedName(const std::string& replyText) {
    pugi::xml_document doc;
    // A reply that does not parse as UTF-8 XML gives an empty name, and RunCreateFile treats that
    // as a failure.
    if (!doc.load_buffer(replyText.data(), replyText.size(), pugi::parse_default,
                         pugi::encoding_utf8))
        return std::string();
    // find_node walks depth-first in document order, so the first element with a name attribute
    // wins. An attribute whose value is empty also yields an empty name.
    const pugi::xml_node item = doc.find_node([](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && n.attribute("name");
    });
    return item ? item.attribute("name").value() : std::string();
}

}  // namespace

void ShowCommandError(uint32_t code, const std::string& caption, const CommandErrorSink& sink) {
    // The error is logged even when there is no sink. A sink gets the code, the caption, and the
    // message number and text chosen by the code.
    TROV_LOG_ERROR("%s: command failed with code %u", caption.c_str(), code);
    if (!sink)
        return;
    CommandErrorReport report;
    report.code = code;
    report.caption = caption;
    report.textId = CommandErrorTextId(code);
    report.text = CommandErrorText(code);
    sink(report);
}

uint8_t RunGetFileList(const std::string& ip, uint8_t listFlag, const std::string& folder,
                       std::string& listText, const HelperOptions& opt) {
    // Each helper clears its outputs first. After a failure or a cancel they stay empty or zero.
    listText.clear();
    TrovCore::CGetFileListCommand cmd;
    bool ok = false;
    const uint8_t code = RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, listFlag, folder, b, 0); },
        {kTextCaptionFileList, Shows::Always, true}, opt, ok);
    if (ok)
        listText = cmd.GetData();
    return code;
}

uint8_t RunCreateFile(const std::string& ip, bool makeUnique, bool overwrite, uint8_t kind,
                      uint64_t size, const std::string& path, std::string& chosenName,
                      const HelperOptions& opt) {
    chosenName.clear();
    TrovCore::CCreateFileCommand cmd;
    const Run run{kTextCaptionCreate, Shows::WhenAsked, false};
    bool ok = false;
    uint8_t code = RunAndReport(
        cmd,
        [&](int32_t b) {
            cmd.Begin(ip, opt.port, makeUnique ? 1 : 0, overwrite ? 1 : 0, kind, size, path, b, 0);
        },
        run, opt, ok);
    // Without makeUnique the requested path is the name, so the reply is not read. A failed or
    // cancelled run returns its code unchanged.
    if (!ok || !makeUnique)
        return code;
    chosenName = CreatedName(cmd.GetData());
    // The member may already have made the item; only the helper's result becomes a failure.
    if (chosenName.empty()) {
        // Created, but the caller cannot tell under which name: a failure for it.
        TROV_LOG_ERROR("create reply names no item: %s", cmd.GetData().c_str());
        code = TrovCore::GENERAL_ERROR;
        // RunAndReport returned SUCCESS for this run, so the WhenAsked policy is applied here by
        // hand.
        if (opt.showErrors)
            ShowCommandError(code, Caption(run, opt), opt.onError);
    }
    return code;
}

uint8_t RunRenameFile(const std::string& ip, const std::string& oldPath, const std::string& newName,
                      const HelperOptions& opt) {
    TrovCore::CRenameFileCommand cmd;
    bool ok = false;
    return RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, oldPath, newName, b, 0); },
        {kTextCaptionRename, Shows::WhenAsked, false}, opt, ok);
}

uint8_t RunGetFileProperty(const std::string& ip, const std::string& path,
                           TrovCore::StFileProperty& property, const HelperOptions& opt) {
    property = TrovCore::StFileProperty();
    TrovCore::CGetFilePropertyCommand cmd;
    bool ok = false;
    const uint8_t code = RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, path, b, 0); },
        {kTextCaptionProperty, Shows::Never, false}, opt, ok);
    if (ok)
        property = cmd.GetFileProperty();
    return code;
}

uint8_t RunGetFileType(const std::string& ip, const std::string& path, uint8_t& kind, bool blocking,
                       const HelperOptions& opt) {
    kind = 0;
    TrovCore::CGetFileTypeCommand cmd;
    bool ok = false;
    const uint8_t code = RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, path, b, 0); },
        {kTextCaptionFileType, Shows::WhenAsked, blocking}, opt, ok);
    if (ok)
        kind = static_cast<uint8_t>(cmd.GetFileType());
    return code;
}

uint8_t RunDeleteFile(const std::string& ip, const std::string& path, uint8_t kind,
                      const HelperOptions& opt) {
    TrovCore::CDeleteFileCommand cmd;
    bool ok = false;
    return RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, path, kind, b, 0); },
        {kTextCaptionDelete, Shows::Never, false}, opt, ok);
}

uint8_t RunSearchFile(const std::string& ip, const std::string& folder, const std::string& query,
                      std::string& resultText, const HelperOptions& opt) {
    resultText.clear();
    TrovCore::CSearchFileCommand cmd;
    bool ok = false;
    const uint8_t code = RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, folder, query, b, 0); },
        {kTextCaptionSearch, Shows::WhenAsked, false}, opt, ok);
    if (ok)
        resultText = cmd.GetData();
    return code;
}

uint8_t RunCreateLink(const std::string& ip, const std::string& target, const std::string& linkPath,
                      uint32_t mode, const HelperOptions& opt) {
    TrovCore::CCreateLinkCommand cmd;
    bool ok = false;
    return RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, target, linkPath, mode, b, 0); },
        {kTextCaptionCreateLink, Shows::WhenAsked, false}, opt, ok);
}

uint8_t RunGetLinkInfo(const std::string& ip, const std::string& path, std::string& target,
                       const HelperOptions& opt) {
    target.clear();
    TrovCore::CGetLinkInfoCommand cmd;
    bool ok = false;
    const uint8_t code = RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, path, b, 0); },
        {kTextCaptionLinkInfo, Shows::WhenAsked, false}, opt, ok);
    if (ok)
        target = cmd.GetPath();
    return code;
}

uint8_t RunCheckFileExist(const std::string& ip, const std::string& path, bool& exists,
                          bool blocking, const HelperOptions& opt) {
    exists = false;
    TrovCore::CCheckFileExistCommand cmd;
    bool ok = false;
    const uint8_t code = RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, path, b, 0); },
        {kTextCaptionCheckExist, Shows::WhenAsked, blocking}, opt, ok);
    // Any nonzero value from IsExist counts as existing.
    if (ok)
        exists = cmd.IsExist() != 0;
    return code;
}

uint8_t RunGetMemberInfo(const std::string& ip, std::string& info, const HelperOptions& opt) {
    info.clear();
    TrovCore::CGetMemberInfoCommand cmd;
    bool ok = false;
    const uint8_t code = RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, b, 0); },
        {kTextCaptionMemberInfo, Shows::WhenAsked, false}, opt, ok);
    if (ok)
        info = cmd.GetMemberInfo();
    return code;
}

uint8_t RunGetFileSystem(const std::string& ip, const std::string& path, std::string& fileSystem,
                         const HelperOptions& opt) {
    fileSystem.clear();
    TrovCore::CGetFileSystemCommand cmd;
    bool ok = false;
    const uint8_t code = RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, path, b, 0); },
        {kTextCaptionFileSystem, Shows::Never, true}, opt, ok);
    if (ok)
        fileSystem = cmd.GetFileSystem();
    return code;
}

uint8_t RunGetDiskCapacity(const std::string& ip, const std::string& path, uint64_t& total,
                           uint64_t& freeBytes, const HelperOptions& opt) {
    total = 0;
    freeBytes = 0;
    TrovCore::CGetDiskCapacityCommand cmd;
    bool ok = false;
    const uint8_t code = RunAndReport(
        cmd, [&](int32_t b) { cmd.Begin(ip, opt.port, path, b, 0); },
        {kTextCaptionDiskCapacity, Shows::Never, false}, opt, ok);
    // Both sizes come from the same finished command. On failure or cancel both stay 0.
    if (ok) {
        total = cmd.GetTotalSize();
        freeBytes = cmd.GetFreeSize();
    }
    return code;
}

}  // namespace TrovApp
