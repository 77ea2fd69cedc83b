// The client's private server, its job manager, the answers to the jobs' questions and the
// progress bar.
#include "tools/cli/CliJobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/fileops/FileOpePaths.h"
#include "app/fileops/PartFiles.h"
#include "app/fileops/ResumeRecords.h"
#include "core/access/PeerAddresses.h"
#include "core/protocol/SharedRecords.h"
#include "core/server/AcceptFilter.h"
#include "core/server/HandlerTable.h"
#include "core/server/Server.h"
#include "tools/cli/Interrupt.h"
#include "util/fs/UniqueFd.h"
#include "util/text/TextCatalogue.h"

namespace TrovCli {

using TrovApp::Answer;
using TrovApp::Question;
using TrovApp::QuestionId;
using TrovApp::Reply;

CCliJobs::CCliJobs(const CliContext& ctx, ConflictFlag conflict)
    : m_ctx(ctx), m_conflict(conflict) {
    // Prompts happen only when no conflict flag was given and both stdin and stderr are terminals.
    // The answer is read from /dev/tty, not from stdin.
    m_bInteractive =
        conflict == ConflictFlag::None && isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    // This scope lives as long as the object. A signal sets m_stop, which Options hands to every
    // helper as its cancel flag.
    m_stopScope = std::make_unique<CInterrupt::CCancelScope>([this] { m_stop = 1; });
}

CCliJobs::~CCliJobs() {
    m_mgr.reset();  // cancels and waits for every job before the server goes
    if (m_server)
        m_server->Finish(1000);
}

bool CCliJobs::Open(std::string& error) {
    std::string ip = TrovCore::GetLoopbackServerAddress();
    if (ip.empty())
        ip = "127.0.0.1";
    m_server = std::make_unique<TrovCore::CServer>();
    // Only this user's own connections are served: anything else is closed unanswered.
    auto onlyLocal = [](const uint8_t* packet, uint32_t size,
                        const Socket::PeerInfo& peer) -> Socket::CSocketServer::CHandler* {
        if (!peer.bLocal)
            return nullptr;
        return TrovCore::CreateHandler(packet, size, peer);
    };
    // Port 0 lets the system choose a port. The port actually bound is read back into
    // m_env.localPort below.
    if (!m_server->Initialize(ip, 0, TrovCore::CAcceptFilter::ForServer(ip, true), onlyLocal)) {
        error = "cannot listen on " + ip + " for this PC's files";
        return false;
    }
    m_strThisPc = ip;
    // This object receives the job events and answers the questions. Both come from job threads,
    // which is why the shared state is guarded by m_lock.
    m_env.events = this;
    m_env.asker = this;
    m_env.port = m_ctx.port;
    m_env.loopbackIp = ip;
    m_env.localPort = m_server->GetBoundPort();
    m_env.driveRoot = [] { return TrovCore::TROV_DRIVE.Get(); };
    // The box store is the member's: a box folder deleted from here leaves its entry to the
    // member (a box whose folder is gone is not listed).
    m_env.removeBox = [](const std::string&) {};
    // This PC's part files that a killed client left go; the member clears its drive's.
    m_env.partJournal = TrovApp::PartJournalIn(m_ctx.home);
    m_env.startedAt = std::chrono::system_clock::now() - std::chrono::milliseconds(50);
    m_env.resumeRecords = TrovApp::ResumeRecordsIn(m_ctx.home);
    m_env.keepLocalParts = m_bKeepLocalParts;
    // The manager is built last, from the finished environment. Options and Wait use m_mgr and
    // m_env, so they need a successful Open first.
    m_mgr = std::make_unique<TrovApp::CFileOpeMgr>(m_env);
    return true;
}

TrovApp::HelperOptions CCliJobs::Options(const std::string& ip) const {
    TrovApp::HelperOptions opt;
    opt.port = TrovApp::PortOf(m_env, ip);
    opt.cancel = &m_stop;
    return opt;
}

JobReport CCliJobs::Wait(uint64_t id, const std::string& label) {
    JobReport report;
    {
        // The bar is registered under the lock so that OnJobProgress, on a job thread, only
        // touches it while it exists. The pointer is cleared under the lock before the bar is
        // destroyed.
        CProgressBar bar(m_ctx.progress, label, 0);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_pBar = &bar;
            m_nBarJob = id;
        }
        bool signalled = false;
        {
            // A signal cancels only this job and records that it came. The cleanup scope lets the
            // job's own clean-up finish before WaitForJob returns.
            CInterrupt::CCancelScope scope([this, id, &signalled] {
                signalled = true;
                m_mgr->CancelJob(id);
            });
            // The job's own clean-up runs before it ends; a second signal ends the process.
            CInterrupt::CCleanupScope cleanup;
            m_mgr->WaitForJob(id);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_pBar = nullptr;
        // A job that never reported anything still gives a default report, because operator[]
        // inserts it.
        report = m_reports[id];
        // The report also counts as interrupted when a signal arrived outside the cancel scope
        // above.
        report.interrupted = signalled || CInterrupt::Requested();
        // A finished bar is shown only on success. Otherwise the line is cleared so the failure
        // message starts on a clean line.
        if (report.end.result == 0 && !report.end.cancelled)
            bar.Finish();
        else
            bar.Clear();
    }
    return report;
}

void CCliJobs::OnJobProgress(const TrovApp::JobProgress& p) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The total is kept for every job, even one without a bar.
    m_reports[p.jobId].totalBytes = p.totalBytes;
    if (m_pBar == nullptr || p.jobId != m_nBarJob)
        return;
    ProgressFigures f;
    f.totalBytes = p.totalBytes;
    f.remainingBytes = p.remainingBytes;
    f.remainingItems = p.remainingItems;
    f.etaSeconds = p.etaSeconds;
    f.currentItem = p.currentItem;
    m_pBar->Update(f);
}

void CCliJobs::OnJobEnded(const TrovApp::JobEnd& end) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The end is stored here for Wait to read once WaitForJob has returned.
    m_reports[end.jobId].end = end;
}

namespace {

// A line typed on the terminal (not standard input, which may carry data).
std::string ReadTerminalLine() {
    TrovUtil::UniqueFd tty(::open("/dev/tty", O_RDONLY | O_CLOEXEC));
    if (!tty.valid())
        return std::string();
    std::string line;
    char c = 0;
    // Reading stops at a newline or when no more bytes come; an unopenable terminal gives an empty
    // line.
    while (::read(tty.get(), &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

}  // namespace

Answer CCliJobs::AskConflictOnTerminal(const Question& q, bool& forAll) {
    // Questions from concurrent jobs are asked one at a time so prompts do not interleave.
    std::lock_guard<std::mutex> guard(m_askLock);
    const auto path = q.values.find(TrovApp::kValuePath);
    const bool overwrite =
        std::find(q.answers.begin(), q.answers.end(), Answer::Overwrite) != q.answers.end();
    for (;;) {
        CProgressBar::ClearAnyLine();
        fprintf(stderr, "quillora-cli: \"%s\" exists: %s[k]eep both, [s]kip, [c]ancel%s? ",
                path == q.values.end() ? "" : path->second.c_str(),
                overwrite ? "[o]verwrite, " : "",
                q.offerApplyToAll ? " (capital: the same for all)" : "");
        fflush(stderr);
        const std::string line = ReadTerminalLine();
        // An empty line, or no terminal at all, cancels.
        if (line.empty())
            return Answer::Cancel;
        const char c = line[0];
        // For example, "K" gives KeepBoth for all, but only when the question offers apply-to-all.
        forAll = q.offerApplyToAll && c >= 'A' && c <= 'Z';
        // c | 0x20 folds an ASCII capital to lower case. "o" without an Overwrite offer, or any
        // other letter, prints the prompt again.
        switch (c | 0x20) {
            case 'o':
                if (overwrite)
                    return Answer::Overwrite;
                break;
            case 'k':
                return Answer::KeepBoth;
            case 's':
                return Answer::DontCopy;
            case 'c':
                return Answer::Cancel;
            default:
                break;
        }
    }
}

void CCliJobs::Ask(const Question& q, Done done) {
    Reply reply;
    // The question's own safe default answers any question id not handled below.
    reply.answer = q.safeDefault;
    const auto offered = [&](Answer a) {
        return std::find(q.answers.begin(), q.answers.end(), a) != q.answers.end();
    };
    switch (q.id) {
        case QuestionId::FileConflict:
            // The Continue offer means an interrupted copy left part of this file. Whatever the
            // conflict flag, the answer is StartOver.
            if (offered(Answer::Continue)) {
                // Asked only without --continue: the copy starts over.
                const auto path = q.values.find(TrovApp::kValuePath);
                CProgressBar::ClearAnyLine();
                fprintf(stderr,
                        "quillora-cli: \"%s\": an interrupted copy left part of it; starting "
                        "over (--continue goes on from there)\n",
                        path == q.values.end() ? "" : path->second.c_str());
                reply.answer = Answer::StartOver;
            } else if (m_conflict == ConflictFlag::Overwrite && offered(Answer::Overwrite)) {
                reply.answer = Answer::Overwrite;
            } else if (m_conflict == ConflictFlag::KeepBoth) {
                reply.answer = Answer::KeepBoth;
            } else if (m_conflict == ConflictFlag::Skip) {
                reply.answer = Answer::DontCopy;
            } else if (m_bInteractive) {
                bool forAll = false;
                reply.answer = AskConflictOnTerminal(q, forAll);
                reply.applyToAll = forAll;
            } else {
                reply.answer = Answer::DontCopy;
                const auto path = q.values.find(TrovApp::kValuePath);
                CProgressBar::ClearAnyLine();
                fprintf(stderr,
                        "quillora-cli: \"%s\" exists; not copied (--overwrite, --keep-both or "
                        "--skip decide)\n",
                        path == q.values.end() ? "" : path->second.c_str());
                ++m_nUnanswered;
            }
            // Keep both and skip need no question for the next conflicts of a flag.
            reply.applyToAll = reply.applyToAll || m_conflict != ConflictFlag::None;
            break;
        case QuestionId::FolderConflict:
            reply.answer = Answer::Merge;  // as cp -r: into the existing folder
            reply.applyToAll = true;
            break;
        case QuestionId::FileError:
        case QuestionId::TooLargeForFat32: {
            // Go on with the rest when the job allows it; the failure is reported at the end.
            const auto path = q.values.find(TrovApp::kValuePath);
            const auto code = q.values.find(TrovApp::kValueCode);
            CProgressBar::ClearAnyLine();
            fprintf(stderr, "quillora-cli: %s%s%s\n",
                    path == q.values.end() ? "" : (path->second + ": ").c_str(),
                    q.text.empty() ? TrovUtil::LoadText(q.textId).c_str() : q.text.c_str(),
                    code == q.values.end() ? "" : (" (code " + code->second + ")").c_str());
            // The job goes on with the rest only when it offers Skip; otherwise the answer is
            // Cancel.
            reply.answer = offered(Answer::Skip) ? Answer::Skip : Answer::Cancel;
            break;
        }
        default:
            break;
    }
    // Each question id, handled or not, reaches this one call to done before Ask returns.
    done(std::move(reply));
}

}  // namespace TrovCli
