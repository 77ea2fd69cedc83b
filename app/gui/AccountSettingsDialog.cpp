// Account settings: reading the user, the name editor, the palette and the store on OK.
#include "app/gui/AccountSettingsDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "app/gui/ColorPalette.h"
#include "app/gui/GuiText.h"
#include "app/gui/UserNameEditDlg.h"
#include "app/session/Session.h"
#include "core/store/UserManager.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextCaption = 10075;
constexpr uint32_t kTextUserName = 10970;
constexpr uint32_t kTextChange = 10971;
constexpr uint32_t kTextColour = 10972;
constexpr uint32_t kTextOk = 10973;
constexpr uint32_t kTextCancel = 10974;
constexpr uint32_t kTextNotSaved = 10976;
constexpr uint32_t kTextPrompt = 10975;
constexpr uint32_t kTextBadName = 10084;

}  // namespace

CAccountSettingsDialog::CAccountSettingsDialog(TrovApp::CSession& session, QWidget* parent)
    : QDialog(parent), m_session(&session) {
    // The user as last published: a copy from memory, nothing waits.
    const TrovCore::CUser user =
        session.Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
    m_name = QString::fromStdString(user.GetName());
    Build(user.GetColorIndex());
}

CAccountSettingsDialog::CAccountSettingsDialog(const QString& name, int colorIndex,
                                               QWidget* parent)
    : QDialog(parent), m_name(name) {
    Build(colorIndex);
}

// Exactly one of two sets of widgets is made: the line edit on first run (no session), otherwise
// the name label with the Change button. Later code tells them apart by which pointers are
// non-null.
void CAccountSettingsDialog::Build(int colorIndex) {
    setWindowTitle(UiText(kTextCaption));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(UiText(kTextUserName)), 0, 0);
    if (m_session == nullptr) {
        // First run: the name is typed in place, ready to be replaced.
        m_nameEdit = new QLineEdit(m_name);
        m_nameEdit->setObjectName("userNameEdit");
        m_nameEdit->setMinimumWidth(240);
        m_nameEdit->selectAll();
        grid->addWidget(m_nameEdit, 0, 1, 1, 2);
    } else {
        m_userName = new QLabel(m_name);
        m_userName->setObjectName("userName");
        m_userName->setTextFormat(Qt::PlainText);
        m_userName->setMinimumWidth(180);
        m_userName->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        grid->addWidget(m_userName, 0, 1);
        m_change = new QPushButton(UiText(kTextChange));
        m_change->setObjectName("changeName");
        grid->addWidget(m_change, 0, 2);
    }

    grid->addWidget(new QLabel(UiText(kTextColour)), 1, 0);
    auto* colours = new QHBoxLayout;
    m_palette = new CColorPalette;
    m_palette->setObjectName("palette");
    m_palette->SetCurrentIndex(colorIndex);
    colours->addWidget(m_palette);
    m_preview = new QLabel;
    m_preview->setObjectName("preview");
    // The preview is twice as wide as the palette's hinted height: a hint height of 20 gives a 40
    // by 20 box.
    m_preview->setFixedSize(m_palette->sizeHint().height() * 2, m_palette->sizeHint().height());
    m_preview->setFrameStyle(QFrame::Box | QFrame::Plain);
    // Without background filling, the Window colour set by ShowPreview would not be painted.
    m_preview->setAutoFillBackground(true);
    colours->addWidget(m_preview);
    colours->addStretch();
    grid->addLayout(colours, 1, 1, 1, 2);

    auto* buttons = new QDialogButtonBox;
    m_ok = buttons->addButton(UiText(kTextOk), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName("Ok");
    m_ok->setDefault(true);
    m_cancel = buttons->addButton(UiText(kTextCancel), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName("Cancel");

    auto* layout = new QVBoxLayout(this);
    if (m_nameEdit != nullptr)
        layout->addWidget(new QLabel(UiText(kTextPrompt)));
    layout->addLayout(grid);
    layout->addWidget(buttons);

    if (m_change != nullptr)
        connect(m_change, &QPushButton::clicked, this, &CAccountSettingsDialog::ChangeName);
    connect(m_palette, &CColorPalette::colorChosen, this, &CAccountSettingsDialog::ShowPreview);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAccountSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAccountSettingsDialog::reject);
    // Called once here so the preview shows the starting colour before any colorChosen arrives.
    ShowPreview(m_palette->CurrentIndex());
    if (m_nameEdit != nullptr)
        m_nameEdit->setFocus();
}

// Read by accept for storing, and by AskFirstRunAccount after the dialog has closed.
int CAccountSettingsDialog::ColorIndex() const {
    return m_palette->CurrentIndex();
}

// Reachable only in session mode, the only case where the button is connected. A cancelled editor
// leaves the name as it was, and the new name is stored only when OK is pressed.
void CAccountSettingsDialog::ChangeName() {
    CUserNameEditDlg editor(m_name, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    m_name = editor.Name();
    m_userName->setText(m_name);
}

void CAccountSettingsDialog::ShowPreview(int index) {
    QPalette p = m_preview->palette();
    p.setColor(QPalette::Window, CColorPalette::ColorOf(index));
    m_preview->setPalette(p);
}

void CAccountSettingsDialog::accept() {
    // While a store runs, a second OK is ignored, and reject ignores Escape and Cancel too, so the
    // dialog stays open until Stored.
    if (m_bStoring)
        return;
    if (m_session == nullptr) {
        // The first-run form: the rules of the name editor, then the values go back.
        QString name;
        // CheckName applies the name editor's rules; the name it accepts comes back in name and
        // replaces m_name.
        if (!CUserNameEditDlg::CheckName(m_nameEdit->text(), name)) {
            QMessageBox box(QMessageBox::Critical, UiText(kTextCaption), UiText(kTextBadName),
                            QMessageBox::Ok, this);
            box.button(QMessageBox::Ok)->setObjectName("Ok");
            box.button(QMessageBox::Ok)->setText(UiText(kTextOk));
            box.exec();
            m_nameEdit->setFocus();
            m_nameEdit->selectAll();
            return;
        }
        m_name = name;
        QDialog::accept();
        return;
    }
    // Every control that could start or change input is disabled, and the override cursor set here
    // is restored in Stored.
    m_bStoring = true;
    m_ok->setEnabled(false);
    m_cancel->setEnabled(false);
    m_change->setEnabled(false);
    m_palette->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);

    const std::string name = m_name.toStdString();
    const int color = ColorIndex();
    // The flag is shared by the work and the completion lambda; it starts true and ends true only
    // when every step that ran returned 1.
    auto saved = std::make_shared<bool>(true);
    QPointer<CAccountSettingsDialog> self(this);
    const bool posted = m_session->Worker().Post(
        "account settings",
        [name, color, saved] {
            TrovCore::CUserManager& users = TrovCore::CUserManager::Instance();
            *saved = users.ChangeUserName(name) == 1;
            // The colour is written only when it differs from the stored one. The call comes
            // before && so it is still tried after a failed name change: name 1 and colour 0 give
            // false.
            if (color != users.GetUser().GetColorIndex())
                *saved = users.ChangeColorIndex(color) == 1 && *saved;
        },
        [self, saved](bool cancelled) {
            // The flag is read here, then the result travels to the GUI thread as a queued call on
            // the application object; a deleted dialog is skipped through the QPointer.
            const bool ok = *saved;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, cancelled, ok] {
                    if (self)
                        self->Stored(!cancelled, ok);
                },
                Qt::QueuedConnection);
        });
    if (!posted)
        Stored(false, false);
}

void CAccountSettingsDialog::reject() {
    if (!m_bStoring)
        QDialog::reject();
}

void CAccountSettingsDialog::Stored(bool posted, bool saved) {
    QGuiApplication::restoreOverrideCursor();
    m_bStoring = false;
    // A store that never ran closes the dialog as rejected and emits nothing.
    if (!posted) {
        // The session has stopped: nothing was changed.
        TROV_LOG_ERROR("%s", "account settings: the session no longer runs, nothing changed");
        QDialog::reject();
        return;
    }
    // A failed store still accepts the dialog after the warning, and settingsStored(false) tells
    // listeners so.
    if (!saved) {
        QMessageBox box(QMessageBox::Warning, UiText(kTextCaption), UiText(kTextNotSaved),
                        QMessageBox::Ok, this);
        box.button(QMessageBox::Ok)->setObjectName("Ok");
        box.button(QMessageBox::Ok)->setText(UiText(kTextOk));
        box.exec();
    }
    emit settingsStored(saved);
    QDialog::accept();
}

TrovApp::Reply AskFirstRunAccount(const TrovApp::Question& q, QWidget* parent) {
    TrovApp::Reply reply;
    // The reply starts as the question's safe default with its own values, so a cancelled dialog
    // hands those back unchanged.
    reply.answer = q.safeDefault;
    reply.values = q.values;
    const auto value = [&q](const char* key) {
        const auto it = q.values.find(key);
        return it == q.values.end() ? std::string() : it->second;
    };
    const std::string color = value(TrovApp::kValueColor);
    // Only a single digit from 0 to 7 is taken: "5" gives 5, while "12", "9" and "" all give 0.
    const int index = color.size() == 1 && color[0] >= '0' && color[0] <= '7' ? color[0] - '0' : 0;
    CAccountSettingsDialog dialog(QString::fromStdString(value(TrovApp::kValueUserName)), index,
                                  parent);
    dialog.setObjectName("firstRunAccount");
    if (dialog.exec() == QDialog::Accepted) {
        reply.answer = TrovApp::Answer::Ok;
        // On OK, the typed name and the chosen index, as decimal text, replace the question's
        // values.
        reply.values[TrovApp::kValueUserName] = dialog.UserName().toStdString();
        reply.values[TrovApp::kValueColor] = std::to_string(dialog.ColorIndex());
    }
    return reply;
}

}  // namespace TrovGui
