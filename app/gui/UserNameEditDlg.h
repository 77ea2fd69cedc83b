// CUserNameEditDlg: the small editor of the user name that account settings opens. Its OK
// trims the text and refuses it with a message box when it is empty or longer than 40 bytes
// in UTF-8 (the editor then stays open); otherwise the dialog is accepted with the name.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace TrovGui {

class CUserNameEditDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxNameBytes = 40;

    CUserNameEditDlg(const QString& name, QWidget* parent = nullptr);

    // The accepted name (trimmed); the text as it started before OK.
    QString Name() const { return m_name; }

    // Trims text into name; false when the result is empty or longer than kMaxNameBytes.
    static bool CheckName(const QString& text, QString& name);

public slots:
    void accept() override;

private:
    QLineEdit* m_edit = nullptr;
    QString m_name;
};

}  // namespace TrovGui
