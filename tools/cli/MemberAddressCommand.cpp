// members add|remove ADDRESS: the fixed set-up's members by address, in the home folder's
// Member.xml (the file discovery asks; changed atomically, everything else in it kept). The
// member that runs on this home is told (its single-instance socket), so its discovery asks
// the new list at once; without one, the next start reads it.
#include "app/discovery/MemberFileEdit.h"
#include "app/member/LocalControl.h"
#include "app/member/SingleInstance.h"
#include "app/session/Session.h"
#include "tools/cli/Subcommands.h"

namespace TrovCli {

int CmdMemberAddress(CliContext& ctx, std::vector<std::string>& args) {
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (args.size() != 2 || (args[0] != "add" && args[0] != "remove"))
        return Usage(ctx, "members add|remove takes one address");
    const bool add = args[0] == "add";
    const std::string& ip = args[1];
    if (!TrovApp::IsMemberAddress(ip))
        return Usage(ctx, "members " + args[0] + ": \"" + ip +
                              "\" is not the IPv4 address of a PC (such as 192.168.1.20)");
    const std::string path = ctx.session->Home() + "Member.xml";
    const TrovApp::MemberEdit r =
        add ? TrovApp::AddMemberAddress(path, ip) : TrovApp::RemoveMemberAddress(path, ip);
    switch (r) {
        case TrovApp::MemberEdit::Done:
        case TrovApp::MemberEdit::Unchanged:
            break;
        case TrovApp::MemberEdit::Unreadable:
            return Fail(ctx, "members " + args[0] + ": " + path +
                                 " cannot be read; it was left as it is",
                        EXIT_FAILED);
        case TrovApp::MemberEdit::SaveFailed:
        case TrovApp::MemberEdit::BadAddress:
            return Fail(ctx, "members " + args[0] + ": " + path + " could not be saved",
                        EXIT_FAILED);
    }
    const bool changed = r == TrovApp::MemberEdit::Done;
    // The member running on this home, if any, looks for members again.
    bool notified = false;
    if (changed) {
        constexpr int64_t kAnswerLimitMs = 2000;
        TrovApp::CSingleInstance::Fields answer;
        const auto out = TrovApp::CSingleInstance::Request(
            ctx.home, {TrovApp::LocalControl::kMembersChanged}, answer, kAnswerLimitMs);
        notified = out.result == TrovApp::CSingleInstance::Result::Answered && !answer.empty() &&
                   answer[0] == "ok";
    }
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("ip", ip)
        .Field(add ? "added" : "removed", changed)
        .Field("file", path)
        .Field("member_notified", notified)
        .EndObject();
    std::string human = ip + (add ? (changed ? " added to " : " is already in ")
                                  : (changed ? " removed from " : " is not in ")) +
                        path + "\n";
    if (notified)
        human += "the member running on this home looks for members again\n";
    if (changed && !ctx.session->Settings().noUseTrov)
        human += "note: this home is not in the fixed set-up (NOUSETROV=0): its member finds "
                 "members through the device, not this file\n";
    Emit(ctx, j, human);
    return EXIT_OK;
}

}  // namespace TrovCli
