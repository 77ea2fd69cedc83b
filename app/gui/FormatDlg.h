// CFormatDlg: the window of a running disk format. The format tool reports no percentage, so
// the window shows the format's stages as a checklist (done, current, still to come) under a
// busy progress bar. It is modal and cannot be closed while the format runs (the close
// button, Escape and close requests are ignored): the format cannot stop half-way. At the end
// it shows the result (10233, 10882, 10234 or 10235; caption 10057, information icon) and
// ends with Accepted when the disk was formatted, else Rejected.
//
// The window is driven through IFormatStageSource: the real command (RunDiskFormat) or a
// scripted source (tests, the screenshot tour).
#pragma once

#include <QDialog>

#include "app/format/DiskFormat.h"
#include "app/format/FormatStages.h"

class QLabel;
class QListWidget;
class QProgressBar;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class IFormatStageSource {
public:
    virtual ~IFormatStageSource() = default;
    // Called once, when the window first shows: the source reports each stage as it begins
    // and then its end, once, through these; from any thread (the window takes each report
    // over to its own thread). The source must not report after the window is gone.
    virtual void Begin(TrovApp::FormatStageFn stage, TrovApp::FormatEndFn end) = 0;
};

class CFormatDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFormatDlg(IFormatStageSource& source, QWidget* parent = nullptr);

    // The checklist: one row per stage in kFormatStages order; each row's Qt::UserRole data
    // is "pending", "current" or "done".
    QListWidget* Stages() const { return m_list; }
    bool IsRunning() const { return m_bRunning; }

    void reject() override;  // Escape: only once the format has ended

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnStage(TrovApp::FormatStage stage);
    void OnEnd(const TrovApp::FormatOutcome& outcome);

    IFormatStageSource& m_source;
    QLabel* m_heading = nullptr;
    QListWidget* m_list = nullptr;
    QProgressBar* m_bar = nullptr;
    bool m_bBegun = false;
    bool m_bRunning = true;
};

// The whole "Format Device Disk" command (command 33013): the confirmations through the
// session's asker, then this window while the format runs, then the result. Returns at once;
// the work runs on the command's own thread, and the window opens once the user confirmed.
// Nothing is shown when there is not exactly one device disk or the user declines.
void RunDiskFormat(TrovApp::CSession& session, QWidget* parent);
// The same with the command's options (tests: a fake sysfs tree, another daemon, the step
// that mounts the disk again).
void RunDiskFormat(TrovApp::CSession& session, QWidget* parent, TrovApp::DiskFormatOptions options);

}  // namespace TrovGui
