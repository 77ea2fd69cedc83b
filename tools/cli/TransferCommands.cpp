// get and put of whole files. Both write into a temporary name beside the target (the
// pattern of TempName below) and rename it to the final name only when every block is in
// and the source is unchanged, so a failed, cancelled or killed copy never leaves a
// half-written file under the target's name. A failed copy deletes its temporary file (on a
// put: asks the member to); one that cannot (the member is gone, a kill) leaves only a
// temporary name behind.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include "core/command/CheckFileExistCommand.h"
#include "core/command/CreateFileCommand.h"
#include "core/command/DeleteFileCommand.h"
#include "core/command/GetFileCommand.h"
#include "core/command/GetFilePropertyCommand.h"
#include "core/command/PutFileCommand.h"
#include "core/command/RenameFileCommand.h"
#include "core/protocol/Codes.h"
#include "tools/cli/BlockTransfer.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Subcommands.h"
#include "util/config/Timing.h"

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

// The temporary name of a copy in progress: "." + the target's name (cut to 200 bytes) +
// ".quillora-part-" + six letters or digits, in the target's folder. Hidden, and recognisable
// by a clean-up (docs/headless.md).
constexpr size_t kTempNameKeep = 200;
std::string TempPrefix(const std::string& name) {
    size_t keep = name.size() < kTempNameKeep ? name.size() : kTempNameKeep;
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;  // not inside a UTF-8 sequence
    return "." + name.substr(0, keep) + ".quillora-part-";
}

std::string RandomSuffix() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 rng(std::random_device{}());
    std::string out;
    for (int i = 0; i < 6; ++i)
        out += kChars[rng() % (sizeof kChars - 1)];
    return out;
}

// Runs a rename or delete of a copy's file again while the member reports it in use: the
// member's last block handlers may still hold the file for a moment after their reply. The
// same attempts and pause as the member's own opens of a file in use.
uint32_t WhileInUse(const std::function<uint32_t()>& run) {
    const TrovUtil::Timing& t = TrovUtil::Timings();
    uint32_t code = run();
    for (int64_t i = 1; i < t.transferOpenAttempts && code == TrovCore::SHARING_VIOLATION; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(t.transferOpenPauseMs));
        code = run();
    }
    return code;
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

// The result of a failed transfer: interrupted, a changed source, or the block's code.
int TransferFailure(const CliContext& ctx, const std::string& what, uint32_t code) {
    if (code == TrovCore::CANCELLED)
        return Fail(ctx, what + ": interrupted; nothing was kept", CInterrupt::ExitCode());
    if (code == kSourceChanged)
        return Fail(ctx,
                    what + ": the source changed during the copy (its size or write time); "
                           "nothing was kept",
                    EXIT_SOURCE_CHANGED);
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
    uint32_t code = RunBlocking(ctx, prop, [&] { prop.Begin(ip, ctx.port, remote, 0, 0); });
    if (code != 0)
        return FailCode(ctx, what, code);
    const TrovCore::StFileProperty p = prop.GetFileProperty();
    if (p.kind != TrovCore::StFileProperty::KIND_FILE)
        return Fail(ctx, what + ": a folder; get copies single files", EXIT_FAILED);
    struct stat st {};
    if (!force && ::lstat(local.c_str(), &st) == 0)
        return Fail(ctx, "\"" + local + "\" exists (use --force to replace it)", EXIT_EXISTS);

    // The blocks go into a temporary file beside the target, renamed when all are in.
    std::string temp = DirName(local) + "/" + TempPrefix(BaseName(local)) + "XXXXXX";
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
    run.source = {p.size, p.lastWriteTime};
    run.start = [&](uint64_t offset, uint32_t len) {
        auto cmd = std::make_unique<TrovCore::CGetFileCommand>();
        cmd->SetConnTimeout(ctx.timeoutMs);
        cmd->Begin(ip, ctx.port, remote, temp, kNoFileHandle, kNoFileHandle, offset, len, 0, 0);
        return std::unique_ptr<TrovCore::CCopyFileCommand>(std::move(cmd));
    };
    run.restamp = [&](SourceStamp& now) {
        TrovCore::CGetFilePropertyCommand again;
        const uint32_t c =
            RunBlocking(ctx, again, [&] { again.Begin(ip, ctx.port, remote, 0, 0); });
        const TrovCore::StFileProperty q = again.GetFileProperty();
        if (c == 0 && q.kind != TrovCore::StFileProperty::KIND_FILE)
            return static_cast<uint32_t>(TrovCore::NOT_FOUND);
        now = {q.size, q.lastWriteTime};
        return c;
    };
    code = RunBlocks(ctx, run, bar);
    bar.Finish();
    if (code == 0) {
        const int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = sync >= 0 && ::fsync(sync) == 0;
        if (sync >= 0)
            ::close(sync);
        // Without --force a name that appeared meanwhile is not replaced either.
        const int moved = !synced ? -1
                          : force ? ::rename(temp.c_str(), local.c_str())
                                  : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, local.c_str(),
                                                RENAME_NOREPLACE);
        if (moved != 0) {
            const bool taken = errno == EEXIST;
            ::unlink(temp.c_str());
            if (taken)
                return Fail(ctx, "\"" + local + "\" exists (use --force to replace it)",
                            EXIT_EXISTS);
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
    const size_t cut = remote.find_last_of("/\\");
    const std::string remoteDir = cut == std::string::npos ? "" : remote.substr(0, cut + 1);
    const std::string remoteName = cut == std::string::npos ? remote : remote.substr(cut + 1);
    if (remoteName.empty())
        return Usage(ctx, "REMOTE-PATH must name a file");
    BlockRun run;
    if (LocalSourceStamp(local, run.source) != 0)
        return Fail(ctx, "\"" + local + "\" is not a readable file", EXIT_NOT_FOUND);
    const uint64_t size = run.source.size;

    // An existing target is kept unless --force is given (checked again by the rename).
    TrovCore::CCheckFileExistCommand exists;
    uint32_t code = RunBlocking(ctx, exists, [&] { exists.Begin(ip, ctx.port, remote, 0, 0); });
    if (code != 0)
        return FailCode(ctx, what, code);
    if (exists.IsExist() && !force)
        return FailCode(ctx, what, TrovCore::ALREADY_EXISTS);

    // The member creates the temporary target (and checks its free space) before any block
    // is sent. A create that failed on the way may still have made the file: the temporary
    // name is this copy's own, so deleting it is always safe.
    std::string temp;
    auto deleteTemp = [&] {
        const uint32_t c = WhileInUse([&] {
            TrovCore::CDeleteFileCommand del;
            return RunCleanup(ctx, del, [&] {
                del.Begin(ip, ctx.port, temp, TrovCore::CDeleteFileCommand::KIND_FILE, 1, 0);
            });
        });
        if (c != 0 && c != TrovCore::NOT_FOUND)
            fprintf(stderr, "quillora-cli: the member kept the temporary file \"%s\" (code %u)\n",
                    temp.c_str(), c);
    };
    for (int attempt = 0;; ++attempt) {
        temp = remoteDir + TempPrefix(remoteName) + RandomSuffix();
        TrovCore::CCreateFileCommand create;
        code = RunBlocking(ctx, create, [&] {
            create.Begin(ip, ctx.port, 0, 0, TrovCore::CCreateFileCommand::KIND_FILE, size, temp, 0,
                         0);
        });
        if (code == TrovCore::ALREADY_EXISTS && attempt < 5)
            continue;
        if (code == 0)
            break;
        if (code == TrovCore::CANCELLED || code == TrovCore::COMMUNICATION_ERROR)
            deleteTemp();
        return TransferFailure(ctx, what, code);
    }

    const auto start = std::chrono::steady_clock::now();
    CProgressBar bar(ctx.progress, BaseName(local), size);
    run.start = [&](uint64_t offset, uint32_t len) {
        auto cmd = std::make_unique<TrovCore::CPutFileCommand>();
        cmd->SetConnTimeout(ctx.timeoutMs);
        cmd->Begin(ip, ctx.port, local, temp, kNoFileHandle, kNoFileHandle, offset, len, 0, 0);
        return std::unique_ptr<TrovCore::CCopyFileCommand>(std::move(cmd));
    };
    run.restamp = [&](SourceStamp& now) { return LocalSourceStamp(local, now); };
    code = RunBlocks(ctx, run, bar);
    bar.Finish();
    if (code == 0) {
        // The whole file is there: give it its name. With --force an existing target is
        // deleted first (the member renames onto no existing name).
        auto rename = [&] {
            return WhileInUse([&] {
                TrovCore::CRenameFileCommand cmd;
                return RunBlocking(ctx, cmd,
                                   [&] { cmd.Begin(ip, ctx.port, temp, remoteName, 0, 0); });
            });
        };
        code = rename();
        if (code == TrovCore::ALREADY_EXISTS && force) {
            TrovCore::CDeleteFileCommand old;
            code = RunBlocking(ctx, old, [&] {
                old.Begin(ip, ctx.port, remote, TrovCore::CDeleteFileCommand::KIND_FILE, 0, 0);
            });
            if (code == 0 || code == TrovCore::NOT_FOUND)
                code = rename();
        }
        if (code == 0) {
            EmitCopied(ctx, local, ip + ":" + remote, size, Seconds(start));
            return EXIT_OK;
        }
    }
    deleteTemp();
    return TransferFailure(ctx, what, code);
}

}  // namespace TrovCli
