// CJobProgressWindow: the progress window of one file job (copy, move, delete): the current
// item and its folder, the items and bytes still to go, the time left, a bar, and Cancel,
// which cancels the job (its clean-up still runs). It closes itself when the job ends.
// Progress is drawn at most ten times a second, and the labels keep their size, so a fast
// job's reports never make the window lay itself out again and again.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include <cstdint>

#include "app/session/JobEvents.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace TrovGui {

class CJobProgressWindow : public QDialog {
    Q_OBJECT
public:
    CJobProgressWindow(uint64_t jobId, TrovApp::JobKind kind, QWidget* parent = nullptr);
    uint64_t JobId() const { return m_nJob; }
    void Show(const TrovApp::JobProgress& progress);

signals:
    void cancelRequested(quint64 jobId);

private:
    void Apply();

    uint64_t m_nJob;
    TrovApp::JobProgress m_latest;
    bool m_bPending = false;    // a report waits for the next draw
    QElapsedTimer m_sinceDraw;  // invalid before the first draw
    QLabel* m_item = nullptr;
    QLabel* m_folder = nullptr;
    QLabel* m_remaining = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace TrovGui
