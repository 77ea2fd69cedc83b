// CMyNetCPwDlg: asks the pass phrase of a network being joined. The text is masked with
// U+25CF unless "show" is ticked; OK is refused (10211, the dialog stays open) while the pass
// phrase breaks its rule.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;

namespace TrovGui {

class CPasswordEdit;

class CMyNetCPwDlg : public QDialog {
    Q_OBJECT
public:
    // prompt: what is asked (it names the network); passPhrase: the remembered one, or empty.
    CMyNetCPwDlg(const QString& prompt, const QString& passPhrase, QWidget* parent = nullptr);

    QString PassPhrase() const;

public slots:
    void accept() override;

private:
    CPasswordEdit* m_pass = nullptr;
    QCheckBox* m_show = nullptr;
};

}  // namespace TrovGui
