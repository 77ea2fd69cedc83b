// The first start's choice and its change from the Tools menu.
#include "app/gui/FirstStartDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"
#include "util/config/IniFile.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

// Catalogue text ids for this dialog. The caption and the two buttons take different ids in the
// FirstStart and Change forms.
constexpr uint32_t kTextWelcome = 11000, kTextQuestion = 11001;
constexpr uint32_t kTextDevice = 11002, kTextDeviceNote = 11003;
constexpr uint32_t kTextNetwork = 11004, kTextNetworkNote = 11005;
constexpr uint32_t kTextOfferHelp = 11006, kTextAddress = 11007, kTextNoAddress = 11008;
constexpr uint32_t kTextChangeCaption = 11009, kTextNotSaved = 11011;
constexpr uint32_t kTextContinue = 11012, kTextQuit = 11013;
constexpr uint32_t kTextOk = 10973, kTextCancel = 10974;

// Builds the small, indented, word-wrapped note placed under an option. Its font is 0.92 of the
// label's point size, so a 10 pt base font gives 9.2 pt.
QLabel* Note(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setIndent(24);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.92);
    label->setFont(f);
    return label;
}

}  // namespace

CFirstStartDialog::CFirstStartDialog(Form form, std::string home,
                                     std::shared_ptr<TrovApp::IRouteSource> routes,
                                     QWidget* parent)
    : QDialog(parent), m_form(form), m_strHome(std::move(home)) {
    setObjectName("firstStart");
    setWindowTitle(UiText(form == Form::FirstStart ? kTextWelcome : kTextChangeCaption));
    // A null source falls back to this PC's own routing table. The address is read once, here, so
    // the dialog never refreshes it while open.
    if (!routes)
        routes = TrovApp::MakeSystemRouteSource();
    m_strAddress = TrovApp::DefaultRouteAddress(*routes);

    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(UiText(kTextQuestion));
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    layout->addWidget(question);

    m_device = new QRadioButton(UiText(kTextDevice));
    m_device->setObjectName("device");
    layout->addWidget(m_device);
    layout->addWidget(Note(UiText(kTextDeviceNote)));
    m_network = new QRadioButton(UiText(kTextNetwork));
    m_network->setObjectName("network");
    layout->addWidget(m_network);
    layout->addWidget(Note(UiText(kTextNetworkNote)));
    // An empty address gets the no-address note instead of a label with a blank value.
    QLabel* address = Note(m_strAddress.empty()
                               ? UiText(kTextNoAddress)
                               : UiText(kTextAddress) + " " + QString::fromStdString(m_strAddress));
    address->setObjectName("address");
    // Plain text, so the address string is never read as rich text.
    address->setTextFormat(Qt::PlainText);
    layout->addWidget(address);

    // Only the Change form reads the saved choice from Misc.ini. At a first start, or with any
    // saved value other than Network, Device is preselected.
    const bool network = form == Form::Change &&
                         TrovApp::ReadJoinChoice(m_strHome + "/Misc.ini") ==
                             TrovApp::JoinChoice::Network;
    (network ? m_network : m_device)->setChecked(true);

    // Only the first start offers help, checked by default. In the Change form m_help stays null,
    // and accept reads that as no offer.
    if (form == Form::FirstStart) {
        m_help = new QCheckBox(UiText(kTextOfferHelp));
        m_help->setObjectName("offerHelp");
        m_help->setChecked(true);
        layout->addSpacing(8);
        layout->addWidget(m_help);
    }
    layout->addSpacing(8);
    auto* buttons = new QDialogButtonBox;
    // Both buttons go through accept and reject, so OK always passes through the overridden accept
    // that writes the choice.
    QPushButton* ok = buttons->addButton(
        UiText(form == Form::FirstStart ? kTextContinue : kTextOk), QDialogButtonBox::AcceptRole);
    ok->setObjectName("Ok");
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(
        UiText(form == Form::FirstStart ? kTextQuit : kTextCancel), QDialogButtonBox::RejectRole);
    cancel->setObjectName("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &CFirstStartDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFirstStartDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(520);
    (network ? m_network : m_device)->setFocus();
}

TrovApp::JoinChoice CFirstStartDialog::Choice() const {
    return m_network->isChecked() ? TrovApp::JoinChoice::Network : TrovApp::JoinChoice::Device;
}

// Builds the settings from the radio buttons. A failed write is logged and reported, and the
// method returns before QDialog::accept, so the dialog stays open for another try or for Cancel.
void CFirstStartDialog::accept() {
    TrovApp::JoinSettings join;
    join.choice = Choice();
    // Only the Network choice carries the address; the Device choice saves an empty one.
    join.localIp = join.choice == TrovApp::JoinChoice::Network ? m_strAddress : std::string();
    join.offerHelp = m_help != nullptr && m_help->isChecked();
    std::string error;
    if (!TrovApp::WriteJoinChoice(m_strHome, join, error)) {
        TROV_LOG_ERROR("how this PC joins was not saved: %s", error.c_str());
        QMessageBox box(QMessageBox::Critical, windowTitle(), UiText(kTextNotSaved),
                        QMessageBox::Ok, this);
        box.button(QMessageBox::Ok)->setObjectName("Ok");
        box.exec();
        return;
    }
    // Reached only after the write succeeded, so an accepted dialog always means the choice is on
    // disk.
    QDialog::accept();
}

// Returns true without showing anything when IsFirstStart says settings exist. Otherwise it runs
// the dialog modally; Quit rejects, and since only accept writes, nothing is saved then.
bool RunFirstStartChoice(const std::string& home, std::shared_ptr<TrovApp::IRouteSource> routes) {
    if (!TrovApp::IsFirstStart(home))
        return true;
    CFirstStartDialog dialog(CFirstStartDialog::Form::FirstStart, home, std::move(routes));
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace TrovGui
