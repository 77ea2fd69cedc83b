// CJobProgressWindow: the progress window of one file job (copy, move, delete): the current
// item and its folder, the items and bytes still to go, the time left, a bar, and Cancel,
// which cancels the job (its clean-up still runs). It closes itself when the job ends.
#pragma once

#include <QDialog>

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
    uint64_t m_nJob;
    QLabel* m_item = nullptr;
    QLabel* m_folder = nullptr;
    QLabel* m_remaining = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace TrovGui
