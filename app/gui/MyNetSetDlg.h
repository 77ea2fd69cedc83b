// CMyNetSetDlg: the name and pass phrase of the user's own Wi-Fi network. Asked once at
// start-up (with a short explanation) and opened by the Wi-Fi setup's "Change..." button.
// OK is refused with a message box (the dialog's title as caption, error icon; the dialog
// stays open) while the name is empty (10210) or the easy network's (10220), or the pass
// phrase breaks its rule (10211). The pass phrase is masked unless "show" is ticked.
// Also here: that refusal box, which the Wi-Fi setup's dialogs share.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QCheckBox;

namespace TrovGui {

class CSsidEdit;
class CPasswordEdit;

class CMyNetSetDlg : public QDialog {
    Q_OBJECT
public:
    enum class Form { StartUp, FromSetup };

    CMyNetSetDlg(Form form, const QString& name, const QString& passPhrase,
                 QWidget* parent = nullptr);

    // The accepted values.
    QString Name() const;
    QString PassPhrase() const;

public slots:
    void accept() override;

private:
    CSsidEdit* m_name = nullptr;
    CPasswordEdit* m_pass = nullptr;
    QCheckBox* m_show = nullptr;
};

// The refusal of a Wi-Fi setup dialog's OK: an error box captioned with the dialog's title,
// its button named "Ok". Returns when the user has closed it.
void ShowWifiRefusal(QWidget* dialog, uint32_t textId);

}  // namespace TrovGui
