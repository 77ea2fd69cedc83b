// Subcommands that look at a member without changing it: list, boxes, stat, type, exists,
// fs, df, link-info, member-info, mode-time.
#include <ctime>

#include <pugixml.hpp>

#include "core/command/CheckFileExistCommand.h"
#include "core/command/GetDiskCapacityCommand.h"
#include "core/command/GetFileListCommand.h"
#include "core/command/GetFilePropertyCommand.h"
#include "core/command/GetFileSystemCommand.h"
#include "core/command/GetFileTypeCommand.h"
#include "core/command/GetLinkInfoCommand.h"
#include "core/command/GetMemberInfoCommand.h"
#include "core/command/GetTrovModeChangeTimeCommand.h"
#include "tools/cli/ListText.h"
#include "tools/cli/Subcommands.h"
#include "util/config/IniFile.h"

namespace TrovCli {

namespace {

// Takes "MEMBER [PATH]" (PATH required when needPath); false with the exit code on error.
bool MemberAndPath(CliContext& ctx, std::vector<std::string>& args, bool needPath, std::string& ip,
                   std::string& path, int& exitCode) {
    // Options a subcommand accepts must be taken out of args before this call; anything
    // option-like that is left is rejected here.
    if (!NoUnknownOptions(ctx, args, exitCode))
        return false;
    // One or two arguments are accepted; needPath requires exactly two.
    if (args.empty() || args.size() > 2 || (needPath && args.size() < 2)) {
        exitCode = Usage(ctx, needPath ? "expected MEMBER PATH" : "expected MEMBER [PATH]");
        return false;
    }
    std::string error;
    // A MEMBER that cannot be resolved to an address is reported as a usage error, with
    // ResolveMember's own text.
    if (!ResolveMember(ctx, args[0], ip, error)) {
        exitCode = Usage(ctx, error);
        return false;
    }
    // Without PATH the path is empty; member-info and mode-time require it to be empty.
    path = args.size() > 1 ? WirePathArg(args[1]) : std::string();
    return true;
}

int ListWithMode(CliContext& ctx, const std::string& ip, uint8_t mode, const std::string& path,
                 bool nested) {
    // The entries are read while the parts arrive; nothing is printed before the whole
    // listing has come and been read.
    CListCollector list("file_list");
    TrovCore::CGetFileListCommand cmd;
    cmd.SetTextSink(&list);
    // RunBlocking yields the command's result code; 0 is success, and any other value goes to
    // FailCode with a description of the request.
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, mode, path, 0, 0); });
    // An unreadable listing is reported before the result code is checked, so it wins over a
    // failure code.
    if (list.Malformed())
        return Fail(ctx, "the member sent a list that cannot be read", EXIT_FAILED);
    if (code != 0)
        return FailCode(ctx, "list " + ip + " \"" + path + "\"", code);
    COutput out(stdout);
    if (ctx.json) {
        CJson j;
        j.BeginObject().Field("ok", true).Field("member", ip).Field("path", path);
        // The header object is never ended, so its text stays open. The entries array is appended
        // as another field, and the closing brace is added by hand below.
        out.Buffer() = j.Text() + ",\"entries\":";
        WriteEntriesJson(out, list);
        out.Buffer() += "}\n";
    } else {
        // nested is passed only to the human listing; the JSON entries do not use it.
        WriteEntries(out, list, nested);
    }
    out.Flush();
    return EXIT_OK;
}

}  // namespace

// The member-info attributes that are printed as JSON numbers when their value reads as a plain
// decimal.
bool IsNumericMemberAttribute(const std::string& name) {
    return name == "online" || name == "soft_type" || name == "disk_total_size" ||
           name == "disk_free_size" || name == "signal_scale" || name == "tab_color";
}

bool ReadDecimal(const std::string& text, uint64_t& out) {
    // The checks reject an empty text, more than 19 digits, and a leading zero (apart from "0"
    // itself). Nineteen digits stay below 2^64, so v cannot overflow; "007" stays a string.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0'))
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

int CmdList(CliContext& ctx, std::vector<std::string>& args) {
    // --nested is taken before MemberAndPath, so it is not seen as an unknown option.
    const bool nested = TakeFlag(args, "--nested");
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, false, ip, path, rc))
        return rc;
    return ListWithMode(ctx, ip, TrovCore::CGetFileListCommand::MODE_FOLDER, path, nested);
}

int CmdBoxes(CliContext& ctx, std::vector<std::string>& args) {
    uint8_t mode = TrovCore::CGetFileListCommand::MODE_ALL_BOXES;
    // --open is checked first, so --closed is taken only when --open is absent; with neither flag,
    // all boxes are listed.
    if (TakeFlag(args, "--open"))
        mode = TrovCore::CGetFileListCommand::MODE_OPEN_BOXES;
    else if (TakeFlag(args, "--closed"))
        mode = TrovCore::CGetFileListCommand::MODE_CLOSED_BOXES;
    const bool nested = TakeFlag(args, "--nested");
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, false, ip, path, rc))
        return rc;
    return ListWithMode(ctx, ip, mode, path, nested);
}

int CmdStat(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, true, ip, path, rc))
        return rc;
    TrovCore::CGetFilePropertyCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, path, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "stat \"" + path + "\"", code);
    const TrovCore::StFileProperty p = cmd.GetFileProperty();
    // Any kind other than KIND_FOLDER is shown as a file.
    const bool folder = p.kind == TrovCore::StFileProperty::KIND_FOLDER;
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("path", path)
        .Field("type", folder ? "folder" : "file")
        .Field("size", p.size)
        .FileTimeField("ctime", p.creationTime)
        .FileTimeField("utime", p.lastWriteTime)
        .FileTimeField("atime", p.lastAccessTime);
    // The folder and file counts are given only for a folder.
    if (folder)
        j.Field("folders", static_cast<uint64_t>(p.folderCount))
            .Field("files", static_cast<uint64_t>(p.fileCount));
    j.EndObject();
    std::string human = "type:     " + std::string(folder ? "folder" : "file") + "\n" +
                        "size:     " + HumanSize(p.size) + " (" + std::to_string(p.size) +
                        " bytes)\n" + "created:  " + HumanTime(p.creationTime) + "\n" +
                        "modified: " + HumanTime(p.lastWriteTime) + "\n" +
                        "accessed: " + HumanTime(p.lastAccessTime) + "\n";
    if (folder)
        human += "contains: " + std::to_string(p.folderCount) + " folders, " +
                 std::to_string(p.fileCount) + " files\n";
    Emit(ctx, j, human);
    return EXIT_OK;
}

int CmdType(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, true, ip, path, rc))
        return rc;
    TrovCore::CGetFileTypeCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, path, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "type \"" + path + "\"", code);
    // Only the value 2 is shown as a folder; every other value is shown as a file.
    const char* type = cmd.GetFileType() == 2 ? "folder" : "file";
    CJson j;
    j.BeginObject().Field("ok", true).Field("path", path).Field("type", type).EndObject();
    Emit(ctx, j, std::string(type) + "\n");
    return EXIT_OK;
}

int CmdExists(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, true, ip, path, rc))
        return rc;
    TrovCore::CCheckFileExistCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, path, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "exists \"" + path + "\"", code);
    // Any nonzero IsExist value counts as existing.
    const bool exists = cmd.IsExist() != 0;
    CJson j;
    j.BeginObject().Field("ok", true).Field("path", path).Field("exists", exists).EndObject();
    Emit(ctx, j, exists ? "yes\n" : "no\n");
    // Scripts test the answer by the exit code: 0 exists, 3 does not.
    return exists ? EXIT_OK : EXIT_NOT_FOUND;
}

int CmdFs(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, false, ip, path, rc))
        return rc;
    TrovCore::CGetFileSystemCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, path, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "fs \"" + path + "\"", code);
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("path", path)
        .Field("file_system", cmd.GetFileSystem())
        .EndObject();
    // The file-system name is printed exactly as the member returned it.
    Emit(ctx, j, cmd.GetFileSystem() + "\n");
    return EXIT_OK;
}

int CmdDf(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, false, ip, path, rc))
        return rc;
    TrovCore::CGetDiskCapacityCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, path, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "df \"" + path + "\"", code);
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("path", path)
        .Field("total", cmd.GetTotalSize())
        .Field("free", cmd.GetFreeSize())
        .EndObject();
    // The JSON gives exact byte counts; the human text gives only rounded sizes.
    Emit(ctx, j,
         "total: " + HumanSize(cmd.GetTotalSize()) + "\nfree:  " + HumanSize(cmd.GetFreeSize()) +
             "\n");
    return EXIT_OK;
}

int CmdLinkInfo(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, true, ip, path, rc))
        return rc;
    TrovCore::CGetLinkInfoCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, path, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "link-info \"" + path + "\"", code);
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("path", path)
        .Field("target", cmd.GetPath())
        .EndObject();
    Emit(ctx, j, cmd.GetPath() + "\n");
    return EXIT_OK;
}

int CmdMemberInfo(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, false, ip, path, rc))
        return rc;
    // A second argument is rejected, because this request takes no path.
    if (!path.empty())
        return Usage(ctx, "member-info takes only MEMBER");
    TrovCore::CGetMemberInfoCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "member-info " + ip, code);
    pugi::xml_document doc;
    pugi::xml_node member;
    // Text that does not parse and a document without a <member> root both end in the same failure
    // below.
    if (doc.load_string(cmd.GetMemberInfo().c_str()))
        member = doc.child("member");
    if (!member)
        return Fail(ctx, "the member sent a description that cannot be read", EXIT_FAILED);
    CJson j;
    j.BeginObject().Field("ok", true);
    std::string human;
    // Each attribute of <member>, in document order, becomes one JSON field and one "name: value"
    // line.
    for (pugi::xml_attribute a : member.attributes()) {
        // The member text's numbers as JSON numbers, its texts as strings.
        uint64_t number = 0;
        // For example, online="1" becomes the number 1, while an empty or "01" signal_scale stays
        // a string.
        if (IsNumericMemberAttribute(a.name()) && ReadDecimal(a.value(), number))
            j.Field(a.name(), number);
        else
            j.Field(a.name(), a.value());
        human += std::string(a.name()) + ": " + a.value() + "\n";
    }
    j.EndObject();
    Emit(ctx, j, human);
    return EXIT_OK;
}

}  // namespace TrovCli

namespace TrovCli {

int CmdModeTime(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip, path;
    int rc = 0;
    if (!MemberAndPath(ctx, args, false, ip, path, rc))
        return rc;
    if (!path.empty())
        return Usage(ctx, "mode-time takes only MEMBER");
    TrovGlobal::CLIENTLISTINFO info;
    // The client address is LOCAL_IP from the home folder's Misc.ini; it is empty when the key is
    // missing.
    info.SetClientIP(
        TrovUtil::CIniFile::GetProfileString("MISC", "LOCAL_IP", "", ctx.home + "/Misc.ini", 260));
    // info goes out holding this PC's address and current clock; the command writes the answer
    // back into the same fields.
    info.llClientTime = static_cast<int64_t>(time(nullptr));
    TrovCore::CGetTrovModeChangeTimeCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, &info, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "mode-time " + ip, code);
    // Both times are seconds since 1970: the slot on the member's clock and on this PC's.
    const bool slot = info.llClientTime != 0;
    CJson j;
    j.BeginObject().Field("ok", true).Field("client_ip", info.GetClientIP()).Field("slot", slot);
    j.Key("change_time");
    // change_time is null when there is no slot or when the member sent 0.
    if (slot && info.llChangeTime != 0)
        j.Str(IsoTimeFromUnix(info.llChangeTime));
    else
        j.Null();
    j.Key("client_time");
    if (slot)
        j.Str(IsoTimeFromUnix(info.llClientTime));
    else
        j.Null();
    if (slot)
        j.Field("seconds_ahead", static_cast<int64_t>(info.llClientTime - time(nullptr)));
    j.EndObject();
    // time() is read again here, so the human seconds can differ by one from seconds_ahead.
    Emit(ctx, j,
         info.llClientTime == 0
             ? std::string("no slot free\n")
             : "slot in " + std::to_string(info.llClientTime - time(nullptr)) + " s (at " +
                   std::to_string(info.llClientTime) + " on this PC's clock)\n");
    return EXIT_OK;
}

}  // namespace TrovCli
