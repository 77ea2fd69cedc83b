// The channel settings dialog.
#include "app/gui/ChannelSettingDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"
#include "app/session/Session.h"
#include "util/config/IniFile.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {
// Ids of the dialog's texts, each looked up through UiText; OK and Cancel use their own ids.
constexpr uint32_t kTextTitle = 11130;
constexpr uint32_t kTextPrompt = 11131;
constexpr uint32_t kTextAutomatic = 11132;
constexpr uint32_t kTextWhen = 11133;
constexpr uint32_t kTextNotSaved = 11134;
constexpr uint32_t kTextOk = 10973, kTextCancel = 10974;
}  // namespace

CChannelSettingDlg::CChannelSettingDlg(TrovApp::CSession& session, QWidget* parent)
    : QDialog(parent), m_session(session) {
    setObjectName("channelSettings");
    setWindowTitle(UiText(kTextTitle));
    m_channel = new QComboBox;
    m_channel->setObjectName("channel");
    // "Automatic" carries 0 and each channel carries its own number as item data, so Channel()
    // reads the choice straight from the current item's data.
    m_channel->addItem(UiText(kTextAutomatic), 0);
    for (int c = 1; c <= kHighestChannel; ++c)
        m_channel->addItem(QString::number(c), c);
    const int current = static_cast<int>(session.Global().nChannel.load());
    // findData gives -1 for a stored value that is not offered (14, say), and std::max turns that
    // into index 0, so such a value shows as "automatic".
    m_channel->setCurrentIndex(std::max(0, m_channel->findData(current)));
    auto* prompt = new QLabel(UiText(kTextPrompt));
    prompt->setWordWrap(true);
    // The buddy lets the prompt's mnemonic move keyboard focus to the combo box.
    prompt->setBuddy(m_channel);
    auto* when = new QLabel(UiText(kTextWhen));
    when->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(UiText(kTextOk));
    buttons->button(QDialogButtonBox::Ok)->setObjectName("Ok");
    buttons->button(QDialogButtonBox::Cancel)->setText(UiText(kTextCancel));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_channel);
    layout->addWidget(when);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

int CChannelSettingDlg::Channel() const {
    return m_channel->currentData().toInt();
}

// The file is written first: if that fails, a warning is shown and the dialog stays open, with the
// running value unchanged, so memory never holds a channel the file lacks.
void CChannelSettingDlg::accept() {
    const int channel = Channel();
    const std::string ini = m_session.Home() + "Misc.ini";
    if (!TrovUtil::CIniFile::WriteProfileString("MISC", "CHANNEL", std::to_string(channel), ini)) {
        TROV_LOG_ERROR("CHANNEL could not be written to %s", ini.c_str());
        QMessageBox::warning(this, UiText(kTextTitle), UiText(kTextNotSaved));
        return;
    }
    // Only after a successful write does the running program take the new channel; nChannel is
    // atomic, and this assignment stores into it.
    m_session.Global().nChannel = static_cast<uint32_t>(channel);
    QDialog::accept();
}

}  // namespace TrovGui
