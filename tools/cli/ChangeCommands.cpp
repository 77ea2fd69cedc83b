// Subcommands that change a member's files, and search: mkdir, rm, mv, ln, search.
#include <pugixml.hpp>

#include "core/command/CreateFileCommand.h"
#include "core/command/CreateLinkCommand.h"
#include "core/command/DeleteFileCommand.h"
#include "core/command/GetFileTypeCommand.h"
#include "core/command/RenameFileCommand.h"
#include "core/command/SearchFileCommand.h"
#include "tools/cli/ListText.h"
#include "tools/cli/Subcommands.h"

namespace TrovCli {

namespace {

// Takes "MEMBER ARG..." with exactly count arguments after the member.
bool MemberAndArgs(CliContext& ctx, std::vector<std::string>& args, size_t count, const char* usage,
                   std::string& ip, int& exitCode) {
    if (!NoUnknownOptions(ctx, args, exitCode))
        return false;
    if (args.size() != count + 1) {
        exitCode = Usage(ctx, std::string("expected ") + usage);
        return false;
    }
    std::string error;
    if (!ResolveMember(ctx, args[0], ip, error)) {
        exitCode = Usage(ctx, error);
        return false;
    }
    return true;
}

int Done(const CliContext& ctx, const std::string& action, const std::string& path,
         const std::string& human) {
    CJson j;
    j.BeginObject().Field("ok", true).Field("action", action).Field("path", path).EndObject();
    Emit(ctx, j, human);
    return EXIT_OK;
}

}  // namespace

int CmdMkdir(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip;
    int rc = 0;
    if (!MemberAndArgs(ctx, args, 1, "MEMBER PATH", ip, rc))
        return rc;
    const std::string path = WirePathArg(args[1]);
    TrovCore::CCreateFileCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] {
        cmd.Begin(ip, ctx.port, 0, 0, TrovCore::CCreateFileCommand::KIND_FOLDER, 0, path, 0, 0);
    });
    if (code != 0)
        return FailCode(ctx, "mkdir \"" + path + "\"", code);
    return Done(ctx, "mkdir", path, "created folder " + path + "\n");
}

int CmdRm(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip;
    int rc = 0;
    if (!MemberAndArgs(ctx, args, 1, "MEMBER PATH", ip, rc))
        return rc;
    const std::string path = WirePathArg(args[1]);
    TrovCore::CGetFileTypeCommand type;
    uint32_t code = RunBlocking(ctx, type, [&] { type.Begin(ip, ctx.port, path, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "rm \"" + path + "\"", code);
    const uint8_t kind = type.GetFileType() == 2 ? TrovCore::CDeleteFileCommand::KIND_FOLDER
                                                 : TrovCore::CDeleteFileCommand::KIND_FILE;
    TrovCore::CDeleteFileCommand cmd;
    code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, path, kind, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "rm \"" + path + "\"", code);
    return Done(ctx, "rm", path, "deleted " + path + "\n");
}

int CmdMv(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip;
    int rc = 0;
    if (!MemberAndArgs(ctx, args, 2, "MEMBER PATH NEW-NAME", ip, rc))
        return rc;
    const std::string path = WirePathArg(args[1]);
    const std::string name = args[2];
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return Usage(ctx, "mv renames in place: NEW-NAME is a name without \"/\" or \"\\\"");
    TrovCore::CRenameFileCommand cmd;
    const uint32_t code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, path, name, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "mv \"" + path + "\"", code);
    return Done(ctx, "mv", path, "renamed " + path + " to " + name + "\n");
}

// "name (n).ext" for a link path "name.ext": the member's rule for unique names (the
// extension starts at the last dot of the last name).
std::string NumberedName(const std::string& path, unsigned n) {
    const size_t nameStart = path.find_last_of("/\\") == std::string::npos
                                 ? 0
                                 : path.find_last_of("/\\") + 1;
    const size_t dot = path.find_last_of('.');
    const bool hasExt = dot != std::string::npos && dot > nameStart;
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    const std::string ext = hasExt ? path.substr(dot) : std::string();
    return stem + " (" + std::to_string(n) + ")" + ext;
}

int CmdLn(CliContext& ctx, std::vector<std::string>& args) {
    uint32_t mode = TrovCore::CCreateLinkCommand::MODE_FAIL_IF_EXISTS;
    const bool unique = TakeFlag(args, "--unique");
    const bool replace = TakeFlag(args, "--replace");
    if (unique && replace)
        return Usage(ctx, "--unique and --replace exclude each other");
    if (replace)
        mode = TrovCore::CCreateLinkCommand::MODE_REPLACE;
    std::string ip;
    int rc = 0;
    if (!MemberAndArgs(ctx, args, 2, "MEMBER TARGET-PATH LINK-PATH", ip, rc))
        return rc;
    const std::string target = WirePathArg(args[1]);
    std::string link = WirePathArg(args[2]);
    while (link.size() > 1 && (link.back() == '\\' || link.back() == '/'))
        link.pop_back();
    // The member's own unique mode does not say which name it made, so a unique link is made
    // here: each candidate "LINK", "LINK (2)", ... is asked for with "fail if it exists", and
    // the one the member accepted is the name reported.
    constexpr unsigned kMaxUniqueTries = 10000;
    std::string made = link;
    uint32_t code = 0;
    for (unsigned n = 1; n <= kMaxUniqueTries; ++n) {
        made = n == 1 ? link : NumberedName(link, n);
        TrovCore::CCreateLinkCommand cmd;
        code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, target, made, mode, 0, 0); });
        if (!(unique && code == TrovCore::ALREADY_EXISTS))
            break;
    }
    if (code != 0)
        return FailCode(ctx, "ln \"" + made + "\"", code);
    return Done(ctx, "ln", made, "created shortcut " + made + " -> " + target + "\n");
}

int CmdSearch(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip;
    int rc = 0;
    if (!MemberAndArgs(ctx, args, 2, "MEMBER FOLDER QUERY", ip, rc))
        return rc;
    const std::string folder = WirePathArg(args[1]);
    const std::string query = args[2];
    TrovCore::CSearchFileCommand cmd;
    const uint32_t code =
        RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, folder, query, 0, 0); });
    if (code != 0)
        return FailCode(ctx, "search \"" + folder + "\"", code);
    pugi::xml_document doc;
    pugi::xml_node result;
    if (cmd.GetData().empty() || doc.load_string(cmd.GetData().c_str()))
        result = doc.child("search_result");
    if (!cmd.GetData().empty() && !result)
        return Fail(ctx, "the member sent search results that cannot be read", EXIT_FAILED);
    CJson j;
    j.BeginObject().Field("ok", true).Field("folder", folder).Field("query", query).Key("matches");
    j.BeginArray();
    std::string human;
    size_t count = 0;
    for (pugi::xml_node item : result.children("item")) {
        const bool isFolder = item.attribute("type").as_uint() == 1;
        const std::string path =
            std::string(item.attribute("dir").value()) + item.attribute("name").value();
        j.BeginObject()
            .Field("name", item.attribute("name").value())
            .Field("dir", item.attribute("dir").value())
            .Field("path", path)
            .Field("type", isFolder ? "folder" : "file")
            .Field("size", static_cast<uint64_t>(item.attribute("size").as_ullong()))
            .Field("utime", static_cast<uint64_t>(item.attribute("utime").as_ullong()))
            .EndObject();
        human += path + (isFolder ? "\\" : "") + "\n";
        ++count;
    }
    j.EndArray().EndObject();
    human += std::to_string(count) + (count == 1 ? " match\n" : " matches\n");
    Emit(ctx, j, human);
    return EXIT_OK;
}

}  // namespace TrovCli
