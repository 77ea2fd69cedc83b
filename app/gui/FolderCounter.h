// CFolderCounter: reads the property record of one item of a member (kind, size, times) and,
// for a folder, follows the member's count of its whole tree as it goes: the member answers
// with growing counts until its walk ends, and every change reaches the GUI thread queued
// (updated), the end last (finished). The command runs on the counter's own worker, never on
// the GUI thread; Cancel, or destroying the counter, ends it at once (the member's walk
// stops when the connection ends).
#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "core/protocol/FileProperty.h"
#include "core/socket/SocketConnecter.h"

namespace TrovApp {
class CSession;
class CSessionWorker;
}  // namespace TrovApp

namespace TrovGui {

class CFolderCounter : public QObject {
    Q_OBJECT
public:
    // How often the figures of a running count are passed on, at most.
    static constexpr uint32_t kUpdateMs = 100;

    // ip: the member's address; path: a wire path relative to its drive.
    CFolderCounter(TrovApp::CSession& session, std::string ip, std::string path,
                   QObject* parent = nullptr);
    ~CFolderCounter() override;  // cancels; returns once the command has ended

    // Starts reading (once).
    void Start();
    // Ends the command at once; no signal follows.
    void Cancel();
    bool IsRunning() const { return m_bRunning; }
    // The record as last received (counts of a running count are a moment old).
    const TrovCore::StFileProperty& Property() const { return m_property; }

signals:
    // Property() changed while the member still counts.
    void updated();
    // The command ended: code 0 (Property() is final) or its result code.
    void finished(int code);

private:
    TrovApp::CSession& m_session;
    std::string m_strIp;
    std::string m_strPath;
    std::unique_ptr<TrovApp::CSessionWorker> m_worker;
    Socket::CancelFlag m_cancel;
    TrovCore::StFileProperty m_property;
    bool m_bStarted = false;
    bool m_bRunning = false;
};

}  // namespace TrovGui
