// chat: sends one message to one or more members, as the chat window does: the recipients'
// ids and names come from their member information, the sender is this PC's user (the home
// folder's "User.xml"), and once every recipient has accepted it the message is kept in this
// PC's own chat history.
#include <sys/stat.h>

#include <memory>
#include <pugixml.hpp>

#include "app/member/ChatReceiver.h"
#include "core/command/GetMemberInfoCommand.h"
#include "core/command/SendChatMsgCommand.h"
#include "core/store/ChatMsgManager.h"
#include "core/store/UserManager.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Subcommands.h"
#include "util/config/IniFile.h"
#include "util/misc/Misc.h"

namespace TrovCli {

namespace {

struct Recipient {
    std::string ip, id, name;
};

std::string Join(const std::vector<Recipient>& list, std::string Recipient::*field) {
    std::string out;
    for (const Recipient& r : list)
        out += (out.empty() ? "" : ";") + r.*field;
    return out;
}

}  // namespace

int CmdChat(CliContext& ctx, std::vector<std::string>& args) {
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (args.size() != 2)
        return Usage(ctx, "expected MEMBER[,MEMBER...] TEXT");
    const std::string text = args[1];
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return Usage(ctx, "the message is empty");

    std::string myId, myName, myIp;
    if (!LoadHomeUser(ctx, myId, myName, myIp, rc))
        return rc;

    // Who the recipients are, from their own member information.
    std::vector<Recipient> to;
    for (const std::string& member : SplitList(args[0])) {
        Recipient r;
        std::string error;
        if (!ResolveMember(ctx, member, r.ip, error))
            return Usage(ctx, error);
        TrovCore::CGetMemberInfoCommand info;
        const uint32_t code = RunBlocking(ctx, info, [&] { info.Begin(r.ip, ctx.port, 0, 0); });
        if (code != 0)
            return FailCode(ctx, "chat: member " + r.ip, code);
        pugi::xml_document doc;
        doc.load_string(info.GetMemberInfo().c_str());
        r.id = doc.child("member").attribute("id").value();
        r.name = doc.child("member").attribute("name").value();
        if (r.id.empty())
            return Fail(ctx, "chat: member " + r.ip + " sent no id", EXIT_FAILED);
        to.push_back(r);
    }

    TrovUtil::FILETIME local{};
    TrovUtil::CMisc::FileTimeToLocalFileTime(TrovUtil::CMisc::GetSystemTimeAsFileTime(), local);
    const std::string sendDT =
        TrovUtil::CMisc::UInt64ToString(TrovUtil::CMisc::FileTimeToUINT64(local));
    const std::string toIDs = Join(to, &Recipient::id);
    const std::string toNames = Join(to, &Recipient::name);
    const std::string toIPs = Join(to, &Recipient::ip);

    std::vector<std::unique_ptr<TrovCore::CSendChatMsgCommand>> cmds;
    for (const Recipient& r : to) {
        auto cmd = std::make_unique<TrovCore::CSendChatMsgCommand>();
        cmd->SetConnTimeout(ctx.timeoutMs);
        cmd->Begin(r.ip, ctx.port, myId, myName, myIp, toIDs, toNames, toIPs, sendDT, text, r.id, 0,
                   0);
        cmds.push_back(std::move(cmd));
    }
    int result = EXIT_OK;
    // Each job ends by itself (its connect and socket limits bound it), or at a stop signal,
    // which cancels every job and sets stop. The wait blocks on the job's end and on stop.
    Socket::CancelFlag stop;
    CInterrupt::CCancelScope scope([&cmds, &stop] {
        for (auto& c : cmds)
            c->Cancel();
        stop = 1;
    });
    for (size_t i = 0; i < cmds.size(); ++i) {
        cmds[i]->WaitDone(TrovCore::CCommand::kWaitForever, &stop);
        if (ctx.Interrupted())
            return Fail(ctx, "chat: interrupted; delivered to whoever had taken it already",
                        CInterrupt::ExitCode());
        const uint32_t code = cmds[i]->GetLastError();
        if (code != 0) {
            result =
                FailCode(ctx, "chat: not delivered to " + to[i].name + " (" + to[i].ip + ")", code);
        }
    }
    if (result != EXIT_OK)
        return result;  // like the chat window: a message not delivered to all is not kept

    TrovCore::CChatMsg msg;
    msg.m_strFromID = myId;
    msg.m_strFromName = myName;
    msg.m_strToID = toIDs;
    msg.m_strToName = toNames;
    msg.m_strText = text;
    msg.m_strDateTime = sendDT;
    // A message to this PC's own user is already in the history as received.
    const bool toSelf = to.size() == 1 && to[0].id == myId;
    const bool kept =
        toSelf || (TrovCore::CChatMsgManager::Instance().Initialize(ctx.home + "/ChatMessages") &&
                   TrovApp::AddChatMsgLocked(msg));
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("to_ids", toIDs)
        .Field("to_names", toNames)
        .Field("to_ips", toIPs)
        .FileTimeField("send_time", TrovUtil::CMisc::FileTimeToUINT64(local))
        .Field("kept_in_history", kept)
        .EndObject();
    Emit(ctx, j, "delivered to " + toNames + "\n");
    return EXIT_OK;
}

}  // namespace TrovCli
