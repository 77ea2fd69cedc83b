// get and put of whole files. get writes into a temporary file beside the target and renames
// it at the end; put creates the target on the member first and deletes it again when the
// copy fails, so no failed copy leaves a half-written file on either side.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "core/command/CreateFileCommand.h"
#include "core/command/DeleteFileCommand.h"
#include "core/command/GetFileCommand.h"
#include "core/command/GetFilePropertyCommand.h"
#include "core/command/PutFileCommand.h"
#include "core/protocol/Codes.h"
#include "tools/cli/BlockTransfer.h"
#include "tools/cli/Subcommands.h"

namespace TrovCli {

namespace {

std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string DirName(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// The block commands take absolute local paths.
std::string AbsoluteLocal(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void EmitCopied(const CliContext& ctx, const std::string& from, const std::string& to,
                uint64_t size, double secs) {
    const double mbps = secs > 0 ? static_cast<double>(size) / 1e6 / secs : 0;
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("from", from)
        .Field("to", to)
        .Field("bytes", size)
        .Field("ms", static_cast<uint64_t>(secs * 1000))
        .EndObject();
    char human[256];
    snprintf(human, sizeof human, "%s -> %s: %s in %.2f s (%.1f MB/s)\n", from.c_str(), to.c_str(),
             HumanSize(size).c_str(), secs, mbps);
    Emit(ctx, j, human);
}

// The result of a failed transfer: interrupted, or the block's protocol code.
int TransferFailure(const CliContext& ctx, const std::string& what, uint32_t code) {
    if (code == TrovCore::CANCELLED)
        return Fail(ctx, what + ": interrupted; nothing was kept", EXIT_INTERRUPTED);
    return FailCode(ctx, what, code);
}

}  // namespace

int CmdGet(CliContext& ctx, std::vector<std::string>& args) {
    const bool force = TakeFlag(args, "--force");
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (args.size() != 3)
        return Usage(ctx, "expected MEMBER REMOTE-PATH LOCAL-PATH");
    std::string ip, error;
    if (!ResolveMember(ctx, args[0], ip, error))
        return Usage(ctx, error);
    const std::string remote = WirePathArg(args[1]);
    std::string local = AbsoluteLocal(args[2]);
    if (IsDir(local))
        local += "/" + BaseName(remote);
    const std::string what = "get " + ip + " \"" + remote + "\"";

    TrovCore::CGetFilePropertyCommand prop;
    uint32_t code = RunBlocking(ctx, prop, [&] { prop.Begin(ip, ctx.port, remote, 1, 0); });
    if (code != 0)
        return FailCode(ctx, what, code);
    const TrovCore::StFileProperty p = prop.GetFileProperty();
    if (p.kind != TrovCore::StFileProperty::KIND_FILE)
        return Fail(ctx, what + ": a folder; get copies single files", EXIT_FAILED);
    struct stat st {};
    if (!force && ::lstat(local.c_str(), &st) == 0)
        return Fail(ctx, "\"" + local + "\" exists (use --force to replace it)", EXIT_EXISTS);

    // The blocks go into a temporary file beside the target, renamed when all are in.
    std::string temp = DirName(local) + "/." + BaseName(local) + ".quillora-part-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Fail(ctx, "cannot create a file in " + DirName(local), EXIT_FAILED);
    const bool sized = ::ftruncate(fd, static_cast<off_t>(p.size)) == 0;
    ::close(fd);
    if (!sized) {
        ::unlink(temp.c_str());
        return FailCode(ctx, "get: local file", TrovCore::DISK_FULL);
    }

    const auto start = std::chrono::steady_clock::now();
    CProgressBar bar(ctx.progress, BaseName(remote), p.size);
    BlockRun run;
    run.size = p.size;
    run.start = [&](uint64_t offset, uint32_t len) {
        auto cmd = std::make_unique<TrovCore::CGetFileCommand>();
        cmd->SetConnTimeout(ctx.timeoutMs);
        cmd->Begin(ip, ctx.port, remote, temp, kNoFileHandle, kNoFileHandle, offset, len, 0, 0);
        return std::unique_ptr<TrovCore::CCopyFileCommand>(std::move(cmd));
    };
    code = RunBlocks(ctx, run, bar);
    bar.Finish();
    if (code == 0) {
        const int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = sync >= 0 && ::fsync(sync) == 0;
        if (sync >= 0)
            ::close(sync);
        if (!synced || ::rename(temp.c_str(), local.c_str()) != 0) {
            ::unlink(temp.c_str());
            return Fail(ctx, "cannot write \"" + local + "\"", EXIT_FAILED);
        }
        EmitCopied(ctx, ip + ":" + remote, local, p.size, Seconds(start));
        return EXIT_OK;
    }
    ::unlink(temp.c_str());
    return TransferFailure(ctx, what, code);
}

int CmdPut(CliContext& ctx, std::vector<std::string>& args) {
    const bool force = TakeFlag(args, "--force");
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (args.size() != 3)
        return Usage(ctx, "expected LOCAL-PATH MEMBER REMOTE-PATH");
    const std::string local = AbsoluteLocal(args[0]);
    std::string ip, error;
    if (!ResolveMember(ctx, args[1], ip, error))
        return Usage(ctx, error);
    const std::string remote = WirePathArg(args[2]);
    const std::string what = "put " + ip + " \"" + remote + "\"";
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(ctx, "\"" + local + "\" is not a readable file", EXIT_NOT_FOUND);
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    // The member creates the target (and checks its free space) before any block is sent.
    TrovCore::CCreateFileCommand create;
    uint32_t code = RunBlocking(ctx, create, [&] {
        create.Begin(ip, ctx.port, 0, force ? 1 : 0, TrovCore::CCreateFileCommand::KIND_FILE, size,
                     remote, 1, 0);
    });
    if (code != 0)
        return FailCode(ctx, what, code);

    const auto start = std::chrono::steady_clock::now();
    CProgressBar bar(ctx.progress, BaseName(local), size);
    BlockRun run;
    run.size = size;
    run.start = [&](uint64_t offset, uint32_t len) {
        auto cmd = std::make_unique<TrovCore::CPutFileCommand>();
        cmd->SetConnTimeout(ctx.timeoutMs);
        cmd->Begin(ip, ctx.port, local, remote, kNoFileHandle, kNoFileHandle, offset, len, 0, 0);
        return std::unique_ptr<TrovCore::CCopyFileCommand>(std::move(cmd));
    };
    code = RunBlocks(ctx, run, bar);
    bar.Finish();
    if (code == 0) {
        EmitCopied(ctx, local, ip + ":" + remote, size, Seconds(start));
        return EXIT_OK;
    }
    // Take the unfinished target away again (best effort: the member may be gone).
    TrovCore::CDeleteFileCommand del;
    RunBlocking(ctx, del, [&] {
        del.Begin(ip, ctx.port, remote, TrovCore::CDeleteFileCommand::KIND_FILE, 1, 0);
    });
    return TransferFailure(ctx, what, code);
}

}  // namespace TrovCli
