// CDiskInfoDialog: the disk information of this PC's shared drive as its own member reports
// it (the member information asked of this PC's loopback server): total, free and used size
// (total minus free) with a usage bar. The question runs on the dialog's own worker; an error
// is shown in a message box captioned with the disk information's title.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "core/socket/SocketConnecter.h"

class QLabel;
class QProgressBar;

namespace TrovApp {
class CSession;
class CSessionWorker;
}  // namespace TrovApp

namespace TrovGui {

class CDiskInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDiskInfoDialog(TrovApp::CSession& session, QWidget* parent = nullptr);
    ~CDiskInfoDialog() override;

    // The figures shown (0 until they arrived).
    uint64_t TotalBytes() const { return m_nTotal; }
    uint64_t FreeBytes() const { return m_nFree; }

    // Reads "disk_total_size" and "disk_free_size" of a member text; false when the text is
    // not a member text or either value is missing or not a number.
    static bool ParseDiskSizes(const std::string& memberText, uint64_t& total, uint64_t& free);

signals:
    // The figures are shown (ok), or the question failed with code (after its message box).
    void loaded(bool ok, int code);

private:
    void Show(uint8_t code, uint64_t total, uint64_t free);

    std::unique_ptr<TrovApp::CSessionWorker> m_worker;
    Socket::CancelFlag m_cancel;
    uint64_t m_nTotal = 0;
    uint64_t m_nFree = 0;
    QLabel* m_total = nullptr;
    QLabel* m_free = nullptr;
    QLabel* m_used = nullptr;
    QProgressBar* m_usage = nullptr;
};

}  // namespace TrovGui
