// CAccountSettingsDialog: the two things about this PC's user that other members see, the
// user name and the colour. The name is changed in a small editor ("Change..."), the colour
// in the palette with a preview beside it. OK stores the name (always) and the colour (when
// it differs from the stored one) in the user store on the session's worker, so no save
// blocks the window; the dialog closes once the store has them. Other members read them in
// this PC's member information from that moment on.
//
// The first-run form (a first start, before the servers run): the name is a field of its
// own, pre-filled with the account's name, beside the palette; nothing is stored by the
// dialog: OK checks the name with the same rules and hands name and colour back, and the
// session stores them (Cancel keeps the pre-filled name).
#pragma once

#include <QDialog>
#include <QString>

#include "app/session/AskUser.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class CColorPalette;

class CAccountSettingsDialog : public QDialog {
    Q_OBJECT
public:
    CAccountSettingsDialog(TrovApp::CSession& session, QWidget* parent = nullptr);
    // The first-run form with its pre-filled name and colour.
    CAccountSettingsDialog(const QString& name, int colorIndex, QWidget* parent = nullptr);

    QString UserName() const { return m_name; }
    int ColorIndex() const;

public slots:
    void accept() override;
    // Ignored while OK's store is under way (the dialog closes when it has ended).
    void reject() override;

signals:
    // The store has the settings (saved is false when the file could not be written; they
    // apply in memory all the same). The dialog closes right after.
    void settingsStored(bool saved);

private:
    void Build(int colorIndex);
    void ChangeName();
    void ShowPreview(int index);
    void Stored(bool posted, bool saved);

    TrovApp::CSession* m_session = nullptr;  // null: the first-run form
    QString m_name;
    QLabel* m_userName = nullptr;
    QLineEdit* m_nameEdit = nullptr;  // the first-run form's field
    QPushButton* m_change = nullptr;
    CColorPalette* m_palette = nullptr;
    QLabel* m_preview = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_bStoring = false;
};

// The session's first-run account question answered in the first-run form: OK gives the
// name and colour, Cancel (or closing) the question's safe default with its values.
TrovApp::Reply AskFirstRunAccount(const TrovApp::Question& question, QWidget* parent);

}  // namespace TrovGui
