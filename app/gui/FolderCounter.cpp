// Reading a member item's properties on a worker, with the live count of a folder's tree.
#include "app/gui/FolderCounter.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstring>

#include "app/commands/CommandWait.h"
#include "app/session/Session.h"
#include "app/session/SessionWorker.h"
#include "core/command/GetFilePropertyCommand.h"
#include "util/context/ThreadContext.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

bool SameRecord(const TrovCore::StFileProperty& a, const TrovCore::StFileProperty& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

CFolderCounter::CFolderCounter(TrovApp::CSession& session, std::string ip, std::string path,
                               QObject* parent)
    : QObject(parent), m_session(session), m_strIp(std::move(ip)), m_strPath(std::move(path)) {
    m_worker = std::make_unique<TrovApp::CSessionWorker>(
        session.Run([] { return TrovUtil::CurrentThreadContext(); }));
}

CFolderCounter::~CFolderCounter() {
    Cancel();
    m_worker->Stop();  // the command has seen the cancel: this returns at once
}

void CFolderCounter::Cancel() {
    m_cancel = 1;
    m_bRunning = false;
}

void CFolderCounter::Start() {
    if (m_bStarted)
        return;
    m_bStarted = true;
    m_bRunning = true;
    const QPointer<CFolderCounter> self(this);
    // Hands a record (and, at the end, the result) to the GUI thread; dropped once the
    // counter is gone or cancelled.
    auto deliver = [self](TrovCore::StFileProperty record, bool end, int code) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, record, end, code] {
                if (!self || self->m_cancel.load() != 0)
                    return;
                self->m_property = record;
                if (!end) {
                    emit self->updated();
                    return;
                }
                self->m_bRunning = false;
                emit self->finished(code);
            },
            Qt::QueuedConnection);
    };
    const std::string ip = m_strIp, path = m_strPath;
    const uint32_t port = m_session.Settings().port;
    const Socket::CancelFlag* cancel = &m_cancel;
    m_worker->Post("properties " + path, [ip, path, port, cancel, deliver] {
        TrovCore::CGetFilePropertyCommand cmd;
        cmd.Begin(ip, port, path, 0, 0);
        TrovCore::StFileProperty shown;
        // The member's answers update the command's record as they come; the figures are
        // passed on at most every kUpdateMs while the wait blocks on the end or the cancel.
        while (!cmd.WaitDone(kUpdateMs, cancel)) {
            if (cancel->load() != 0) {
                cmd.EndJob(TrovApp::kCommandEndJobMs);
                TROV_LOG_INFO("properties of %s: cancelled", path.c_str());
                return;
            }
            const TrovCore::StFileProperty now = cmd.GetFileProperty();
            if (!SameRecord(now, shown)) {
                shown = now;
                deliver(now, false, 0);
            }
        }
        const int code = static_cast<int>(cmd.GetLastError());
        if (code != 0)
            TROV_LOG_ERROR("properties of %s on %s: result %d", path.c_str(), ip.c_str(), code);
        deliver(code == 0 ? cmd.GetFileProperty() : TrovCore::StFileProperty(), true, code);
    });
}

}  // namespace TrovGui
