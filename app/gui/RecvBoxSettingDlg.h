// CRecvBoxSettingDlg: this PC's receive folder, the folder other members deliver data into.
// The edit shows the folder, or the user's name while it is the default receive box; Browse...
// picks a folder and checks it (a writable absolute folder, else 10221). OK applies the text
// through the session (checked again, written to the settings, published to the members) and
// closes only when it was accepted; a refusal is shown with an error icon and the dialog
// stays. Every check and store access runs on the session's worker.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QLineEdit;
class QPushButton;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class CRecvBoxSettingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CRecvBoxSettingDlg(TrovApp::CSession& session, QWidget* parent = nullptr);

    // True once the edit shows the current folder.
    bool Loaded() const { return m_bLoaded; }
    // True while a check or the change runs on the worker.
    bool IsBusy() const { return m_bBusy; }

    // How Browse... asks for a folder (a directory dialog; tests replace it). An empty text
    // means the user cancelled.
    std::function<QString(QWidget* parent, const QString& start)> chooseFolder;

signals:
    // The edit shows the current folder.
    void loaded();
    // A Browse... choice was checked: 0, or the refusal's text (10221, 10205).
    void browseChecked(quint32 textId);
    // OK's text was applied (0) or refused (10221, 10205).
    void applied(quint32 textId);

public slots:
    void accept() override;
    void reject() override;

private:
    void Browse();
    void SetBusy(bool busy);
    void ShowError(uint32_t textId);
    void Applied(bool ran, uint32_t textId);

    TrovApp::CSession& m_session;
    bool m_bLoaded = false;
    bool m_bBusy = false;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_ok = nullptr;
};

}  // namespace TrovGui
