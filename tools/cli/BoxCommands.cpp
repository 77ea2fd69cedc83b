// box: this PC's boxes (top-level folders of its shared drive, open or closed to the other
// members): list, create, rename, open, close, order, delete.
//
// The boxes belong to the member that runs on this home folder: its stores are in memory and
// its access policy follows them, so a change must go through it. When a member runs there,
// the request goes to it over its single-instance socket and it carries the request out on
// its own session (app/member/LocalControl.h). When none runs, the client claims the home
// folder itself for the moment of the change (so no member starts meanwhile), opens the box
// stores of the shared drive in its own session and carries the request out the same way.
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/member/LocalControl.h"
#include "app/member/MemberSettings.h"
#include "app/member/SingleInstance.h"
#include "app/session/Session.h"
#include "core/access/AccessPolicy.h"
#include "core/protocol/Codes.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "shared/Constants.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Subcommands.h"
#include "util/config/IniFile.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/UniqueFd.h"

namespace TrovCli {

namespace {

using TrovApp::CSingleInstance;
using Fields = CSingleInstance::Fields;
namespace LC = TrovApp::LocalControl;

// How long the running member may take to carry a request out (a delete removes a whole
// folder).
constexpr int64_t kAnswerLimitMs = 120000;
// Attempts when the member that held the home folder ended between the look and the request.
constexpr int kAttempts = 3;
// The stores' files in the drive's system folder (the names the member uses).
constexpr const char* kBoxFile = "Box.xml";
constexpr const char* kBoxOrderFile = "BoxOrder.quillora";

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens this PC's box stores in the client session, as the member's start-up does; false
// with the reason and its protocol code when this PC has no shared drive the client can use.
bool OpenBoxStores(const CliContext& ctx, std::string& why, uint32_t& code) {
    const TrovApp::MemberSettings& s = ctx.session->Settings();
    code = TrovCore::GENERAL_ERROR;
    if (s.softwareType != 0) {
        why = "this PC has no shared drive (SOFTWARE_TYPE=" + std::to_string(s.softwareType) +
              "), so it has no boxes";
        code = TrovCore::NOT_FOUND;
        return false;
    }
    if (!s.noUseTrov) {
        why =
            "the shared drive is the device's disk, which only the running member mounts: "
            "start the member on " +
            ctx.home + " first";
        code = TrovCore::COMMUNICATION_ERROR;
        return false;
    }
    if (s.trovDrive.empty() || s.trovDrive[0] != '/' || !IsFolder(s.trovDrive)) {
        why = "TROV_DRIVE \"" + s.trovDrive + "\" in " + ctx.home + "/Misc.ini is not a folder";
        code = TrovCore::NOT_FOUND;
        return false;
    }
    std::string drive = s.trovDrive;
    if (drive.back() != '/')
        drive += '/';
    TrovCore::TROV_DRIVE = drive;
    // The receive folder's name is reserved for boxes; read, not made or written back.
    std::string recv = TrovUtil::CIniFile::GetProfileString(
        TrovApp::kMiscSection, "DATARECV_PATH_SERVER", "", ctx.home + "/Misc.ini", 260);
    if (recv.empty())
        recv = drive + TrovGlobal::RECV_FOLDER_NAME;
    TrovCore::CAccessPolicy::Instance().SetReceiveFolder(recv);

    const std::string system = drive + TrovGlobal::SYSTEM_FOLDER_NAME;
    if (!IsFolder(system)) {
        if (::mkdir(system.c_str(), 0755) != 0) {
            why = "the system folder " + system + " cannot be made";
            return false;
        }
        TrovUtil::Fs::SetHidden(system, true);
    }
    auto& boxes = TrovCore::CBoxManager::Instance();
    if (!boxes.Initialize(system + "/" + kBoxFile, drive)) {
        why = "the box store " + system + "/" + kBoxFile + " cannot be read or written";
        return false;
    }
    if (!boxes.GetMovedAsidePath().empty())
        fprintf(stderr, "quillora-cli: the box store was damaged; it was kept as %s\n",
                boxes.GetMovedAsidePath().c_str());
    if (!TrovCore::CBoxOrderManager::Instance().Initialize(system + "/" + kBoxOrderFile)) {
        why = "the box order " + system + "/" + kBoxOrderFile + " cannot be opened";
        return false;
    }
    return true;
}

// Carries the request out where the boxes live; false with the exit code after a failure
// that is already reported.
bool CarryOut(const CliContext& ctx, const Fields& request, Fields& answer, int& exitCode) {
    if (!IsFolder(ctx.home)) {
        exitCode =
            FailWithCode(ctx, "box: there is no home folder " + ctx.home, TrovCore::NOT_FOUND);
        return false;
    }
    std::string last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (ctx.Interrupted()) {
            exitCode = Fail(ctx, "box: interrupted", CInterrupt::ExitCode());
            return false;
        }
        // A second client at work meanwhile is told to try again.
        CSingleInstance here;
        const CSingleInstance::Outcome claim = here.TryClaim(ctx.home, [](const Fields&, long) {
            return LC::Refused(TrovCore::SHARING_VIOLATION,
                               "another quillora-cli is changing this PC's boxes; try again");
        });
        if (claim.result == CSingleInstance::Result::Claimed) {
            std::string why;
            uint32_t code = 0;
            const bool opened = OpenBoxStores(ctx, why, code);
            if (opened)
                answer = LC::ExecuteBoxRequest(ctx.session->Boxes(), request);
            TrovCore::CBoxOrderManager::Instance().Finish();
            here.Release();
            if (!opened) {
                exitCode = FailWithCode(ctx, "box: " + why, code);
                return false;
            }
            return true;
        }
        if (claim.result != CSingleInstance::Result::HeldByOther) {
            exitCode = Fail(ctx, "box: " + claim.text, EXIT_FAILED);
            return false;
        }
        // The member that runs here: a stop signal ends the wait for its answer.
        TrovUtil::UniqueFd cancel(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        CSingleInstance::Outcome out;
        {
            CInterrupt::CCancelScope onSignal([fd = cancel.get()] { eventfd_write(fd, 1); });
            out = CSingleInstance::Request(ctx.home, request, answer, kAnswerLimitMs, cancel.get());
        }
        if (out.result == CSingleInstance::Result::Answered)
            return true;
        if (ctx.Interrupted()) {
            exitCode = Fail(ctx, "box: interrupted; the member may have carried the request out",
                            CInterrupt::ExitCode());
            return false;
        }
        const std::string pid =
            out.holderPid > 0 ? " (process " + std::to_string(out.holderPid) + ")" : "";
        last = "the member" + pid + " on " + ctx.home + " did not answer: " + out.text;
        if (out.result == CSingleInstance::Result::Failed) {
            exitCode = Fail(ctx, "box: " + out.text, EXIT_FAILED);
            return false;
        }
        // It may have ended just now: look again.
    }
    exitCode = FailWithCode(ctx, "box: " + last, TrovCore::COMMUNICATION_ERROR);
    return false;
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

}  // namespace

int CmdBox(CliContext& ctx, std::vector<std::string>& args) {
    const bool openFlag = TakeFlag(args, "--open");
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (args.empty())
        return Usage(ctx,
                     "box needs an operation (list, create, rename, open, close, order, "
                     "delete)");
    const std::string op = args[0];
    const std::vector<std::string> names(args.begin() + 1, args.end());
    if (openFlag && op != "create")
        return Usage(ctx, "--open belongs to box create");

    Fields request;
    std::string done;  // what the human output says on success
    if (op == "list" && names.empty()) {
        request = {LC::kBoxList};
    } else if (op == "create" && names.size() == 1) {
        request = {LC::kBoxCreate, names[0], openFlag ? "open" : "closed"};
        done = "box " + Quoted(names[0]) + " created (" + (openFlag ? "open" : "closed") + ")";
    } else if (op == "rename" && names.size() == 2) {
        request = {LC::kBoxRename, names[0], names[1]};
        done = "box " + Quoted(names[0]) + " renamed to " + Quoted(names[1]);
    } else if ((op == "open" || op == "close") && !names.empty()) {
        request = {op == "open" ? LC::kBoxOpen : LC::kBoxClose};
        request.insert(request.end(), names.begin(), names.end());
        done = std::string(names.size() == 1 ? "box " + Quoted(names[0]) : "the boxes") +
               (op == "open" ? " open" : " closed");
    } else if (op == "order" && !names.empty()) {
        request = {LC::kBoxOrder};
        request.insert(request.end(), names.begin(), names.end());
        done = "box order changed";
    } else if (op == "delete" && names.size() == 1) {
        request = {LC::kBoxDelete, names[0]};
        done = "box " + Quoted(names[0]) + " deleted with its contents";
    } else {
        return Usage(ctx,
                     "box list | create NAME [--open] | rename OLD NEW | open NAME... | "
                     "close NAME... | order NAME... | delete NAME");
    }

    Fields answer;
    if (!CarryOut(ctx, request, answer, rc))
        return rc;
    LC::BoxReply reply;
    if (!LC::ParseBoxReply(answer, reply))
        return Fail(ctx, "box " + op + ": the member's answer was not understood", EXIT_FAILED);
    if (!reply.ok)
        return FailWithCode(ctx, "box " + op + ": " + reply.text, reply.code);

    CJson j;
    j.BeginObject().Field("ok", true).Field("operation", op);
    if (op == "list") {
        std::string human;
        j.Key("boxes").BeginArray();
        for (const TrovApp::BoxEntry& e : reply.boxes) {
            j.BeginObject().Field("name", e.name).Field("open", e.open).EndObject();
            human += std::string(e.open ? "open    " : "closed  ") + e.name + "\n";
        }
        j.EndArray().EndObject();
        Emit(ctx, j, human);
        return EXIT_OK;
    }
    j.Key("boxes").BeginArray();
    for (const std::string& n : names)
        j.Str(n);
    j.EndArray();
    if (op == "create")
        j.Field("open", openFlag);
    j.EndObject();
    Emit(ctx, j, done + "\n");
    return EXIT_OK;
}

}  // namespace TrovCli
