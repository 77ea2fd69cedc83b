// CNewVersionDialog: the latest releases the update server reported, one row per product
// (the application; the device software when the device is on USB) with its version and
// download address. The open button opens the selected rows' addresses in the desktop's
// browser; an address that is not plain http or https is refused and logged, since it comes
// from outside.
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

#include "app/version/VersionPair.h"

class QPushButton;
class QTreeWidget;

namespace TrovGui {

class CNewVersionDialog : public QDialog {
    Q_OBJECT
public:
    // The pair is copied; softwareType 0 is the device on USB, 1 over Wi-Fi.
    CNewVersionDialog(const TrovApp::VersionPair& versions, int softwareType,
                      QWidget* parent = nullptr);

    // Opens one address; the desktop's browser unless a test replaces it.
    std::function<bool(const QUrl&)> openUrl;

    QTreeWidget* List() const { return m_list; }
    // Opens the selected rows' addresses, in list order (the open button). Returns how many
    // openUrl opened; refused addresses are logged and skipped.
    int OpenSelected();
    // Only absolute http and https addresses with a host may be opened.
    static bool IsOpenableUrl(const QUrl& url);

private:
    void AddRow(const QString& product, const QString& version, const QString& url);

    QTreeWidget* m_list = nullptr;
    QPushButton* m_open = nullptr;
};

}  // namespace TrovGui
