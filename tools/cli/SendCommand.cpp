// send: delivers local files to the receive folders of one or more members, one copy job per
// member running side by side, and tells each member that received something with a chat
// notice, as the program's send window does. The members' ids, names and receive folders
// come from their member information; the sender is this PC's user ("User.xml").
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "app/send/SendToMembers.h"
#include "core/command/GetMemberInfoCommand.h"
#include "core/store/UserManager.h"
#include "tools/cli/CliJobs.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Subcommands.h"
#include "util/config/IniFile.h"
#include "util/text/TextCatalogue.h"

namespace TrovCli {

namespace {



}  // namespace

int CmdSend(CliContext& ctx, std::vector<std::string>& args) {
    ConflictFlag conflict = ConflictFlag::None;
    // --keep-both and --skip exclude each other; with neither flag, ConflictFlag::None is passed
    // to the jobs.
    if (TakeFlag(args, "--keep-both"))
        conflict = ConflictFlag::KeepBoth;
    if (TakeFlag(args, "--skip")) {
        if (conflict != ConflictFlag::None)
            return Usage(ctx, "--keep-both and --skip exclude each other");
        conflict = ConflictFlag::Skip;
    }
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    // At least the member list and one file are needed.
    if (args.size() < 2)
        return Usage(ctx, "expected MEMBER[,MEMBER...] FILE...");

    const std::string userFile = ctx.home + "/User.xml";
    struct stat st {};
    // User.xml is checked first, so a missing or wrong home gets the hint about --home instead of
    // a bare read failure.
    if (::stat(userFile.c_str(), &st) != 0)
        return Fail(ctx,
                    "no user in " + ctx.home + " (start the member there once, or pass --home)",
                    EXIT_FAILED);
    auto& users = TrovCore::CUserManager::Instance();
    if (!users.Initialize(userFile))
        return Fail(ctx, "cannot read " + userFile, EXIT_FAILED);
    const TrovCore::CUser me = users.GetUser();
    TrovApp::SendSender sender{
        me.GetID(), me.GetName(),
        TrovUtil::CIniFile::GetProfileString("MISC", "LOCAL_IP", "", ctx.home + "/Misc.ini", 260)};

    std::vector<TrovApp::SendMember> members;
    // Members are resolved and asked for their information one at a time; the first failure ends
    // the command before any file is sent.
    for (const std::string& text : SplitList(args[0])) {
        TrovApp::SendMember m;
        std::string error;
        if (!ResolveMember(ctx, text, m.ip, error))
            return Usage(ctx, error);
        TrovCore::CGetMemberInfoCommand info;
        const uint32_t code = RunBlocking(ctx, info, [&] { info.Begin(m.ip, ctx.port, 0, 0); });
        if (code != 0)
            return FailCode(ctx, "send: member " + m.ip, code);
        pugi::xml_document doc;
        // The parse result is not checked; an unreadable description leaves node empty, so id and
        // folder come out empty and are caught below.
        doc.load_string(info.GetMemberInfo().c_str());
        const pugi::xml_node node = doc.child("member");
        m.id = node.attribute("id").value();
        m.name = node.attribute("name").value();
        m.receiveFolder = node.attribute("data_recv_path").value();
        if (m.id.empty() || m.receiveFolder.empty())
            return Fail(ctx, "send: member " + m.ip + " has no id or receive folder", EXIT_FAILED);
        members.push_back(m);
    }
    std::vector<std::string> files;
    // Every file is made absolute and must exist before any job is opened.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string path = AbsoluteLocalPath(args[i]);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return Fail(ctx, "send: \"" + args[i] + "\" not found", EXIT_NOT_FOUND);
        files.push_back(path);
    }

    CCliJobs jobs(ctx, conflict);
    std::string error;
    if (!jobs.Open(error))
        return Fail(ctx, error, EXIT_FAILED);
    TrovApp::CSendToMembers send(jobs.Manager(), sender);
    // A nonzero value is a catalogue text id, loaded for the message.
    const uint32_t missing = send.Start(files, members);
    if (missing != 0)
        return Fail(ctx, "send: " + TrovUtil::LoadText(missing), EXIT_USAGE);
    {
        // A stop signal cancels every member's job; Wait returns once they have ended.
        CInterrupt::CCancelScope scope([&send] { send.Cancel(); });
        CInterrupt::CCleanupScope cleanup;
        send.Wait();
    }
    int result = EXIT_OK;
    CJson j;
    j.BeginArray();
    std::string human;
    for (const TrovApp::SendOutcome& o : send.Outcomes()) {
        const std::string who = o.member.name + " (" + o.member.ip + ")";
        j.BeginObject()
            .Field("ip", o.member.ip)
            .Field("name", o.member.name)
            .Field("ok", o.end.result == 0 && !o.end.cancelled)
            .Field("code", static_cast<uint64_t>(o.end.result))
            .Field("delivered", static_cast<uint64_t>(o.end.deliveredTargets.size()))
            .Field("skipped", static_cast<uint64_t>(o.end.skipped))
            .Field("notified", o.notified)
            .EndObject();
        // After a stop signal, each member's row is still written and the exit code is the
        // interrupt's. Otherwise a failed member is reported through FailCode, its code becomes
        // the result, and its human line is skipped.
        if (CInterrupt::Requested()) {
            result = CInterrupt::ExitCode();
        } else if (o.end.result != 0) {
            result = FailCode(ctx, "send to " + who, o.end.result);
            continue;
        }
        human += "sent to " + who + ": " + std::to_string(o.end.deliveredTargets.size()) +
                 " item(s)" +
                 (o.end.skipped ? ", " + std::to_string(o.end.skipped) + " skipped" : "") +
                 (o.notified ? ", notified" : ", not notified") + "\n";
    }
    j.EndArray();
    // A nonzero jobs.Unanswered() count turns an otherwise clean run into EXIT_EXISTS.
    if (result == EXIT_OK && jobs.Unanswered() != 0)
        result = EXIT_EXISTS;
    // On failure in JSON mode nothing is emitted here; the failures were already reported through
    // FailCode.
    if (result == EXIT_OK || !ctx.json)
        Emit(ctx, j, human);
    return result;
}

}  // namespace TrovCli
