// The Wi-Fi setup dialog: its layout, the list of networks read on the worker, and its OK.
#include "app/gui/ConnectSetDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/gui/BoxNameEdit.h"
#include "app/gui/DialogButtons.h"
#include "app/gui/GuiText.h"
#include "app/gui/MyNetSetDlg.h"
#include "app/gui/PasswordEdit.h"
#include "app/session/Session.h"
#include "app/wifi/ConnectMethod.h"
#include "app/wifi/ConnectMethodChange.h"
#include "app/wifi/NetworkInputRules.h"

namespace TrovGui {

namespace {

using TrovApp::ConnectRequest;
using TrovApp::JoinableNetwork;

// The UiText identifiers of the dialog's labels, buttons and messages; kTextBusy is the one
// refusal this file names itself, and the other refusals come from TrovApp.
constexpr uint32_t kTextTitle = 10850;
constexpr uint32_t kTextCurrent = 10851;
constexpr uint32_t kTextEasy = 10852;
constexpr uint32_t kTextOwn = 10853;
constexpr uint32_t kTextJoin = 10854;
constexpr uint32_t kTextNone = 10855;
constexpr uint32_t kTextOwnGroup = 10856;
constexpr uint32_t kTextName = 10857;
constexpr uint32_t kTextPassPhrase = 10858;
constexpr uint32_t kTextChange = 10859;
constexpr uint32_t kTextShow = 10860;
constexpr uint32_t kTextNetworks = 10861;
constexpr uint32_t kTextLooking = 10862;
constexpr uint32_t kTextNoNetworks = 10863;
constexpr uint32_t kTextBusy = 10868;
constexpr uint32_t kTextRefresh = 10831;

// The list reads again this long after joining was chosen.
constexpr int kListDelayMs = 100;
// Item data: the network's name as joined, and its signal level.
constexpr int kNameRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;

// Carries both the result of ListJoinableNetworks and the list it filled from the worker to the
// dialog, because the work lambda returns one value and the callback takes that one value.
struct ListResult {
    bool ok = false;
    std::vector<JoinableNetwork> list;
};

// Five bars of rising height, the first 'level' of them filled.
QIcon SignalIcon(int level, const QPalette& palette) {
    // The pixmap is 5 × (3 + 1) = 20 pixels wide and 16 high, so each bar is 3 pixels wide with a
    // 1-pixel gap after it.
    constexpr int kBars = 5, kWidth = 3, kGap = 1, kHeight = 16;
    QPixmap pixmap(kBars * (kWidth + kGap), kHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    for (int i = 0; i < kBars; ++i) {
        // Bars stand on the bottom edge with heights 16·(i+1)/5 in integer division, which gives
        // 3, 6, 9, 12 and 16; a level of 0 or less leaves all five in the Mid colour, and 5 or
        // more fills all of them.
        const int h = (kHeight * (i + 1)) / kBars;
        const QRect bar(i * (kWidth + kGap), kHeight - h, kWidth, h);
        if (i < level)
            painter.fillRect(bar, palette.color(QPalette::WindowText));
        else
            painter.fillRect(bar, palette.color(QPalette::Mid));
    }
    return QIcon(pixmap);
}

// The button is created without a parent and gets one when the dialog's layout takes it.
QRadioButton* MethodButton(uint32_t textId, const char* name) {
    auto* b = new QRadioButton(UiText(textId));
    b->setObjectName(name);
    return b;
}

}  // namespace

CConnectSetDlg::CConnectSetDlg(TrovApp::CSession& session, TrovApp::CConnectMethodChange& change,
                               QWidget* parent)
    : QDialog(parent), m_session(session), m_change(change) {
    setObjectName("connectSet");
    setWindowTitle(UiText(kTextTitle));
    // Software type 1 selects the Wi-Fi form: easy and own are hidden below, and the flag is
    // passed to CheckRequest when a start is refused.
    m_bWifi = session.Global().nSoftwareType.load() == 1;
    // Read once: the "current" label and the initially checked button both come from this value
    // and are not refreshed while the dialog is open.
    const TrovApp::ConnectMethodInfo current = TrovApp::GetConnectMethod(session.Global());

    auto* layout = new QVBoxLayout(this);
    auto* currentRow = new QHBoxLayout;
    currentRow->addWidget(new QLabel(UiText(kTextCurrent)));
    m_current = new QLabel(QString::fromStdString(TrovApp::ConnectMethodText(current)));
    m_current->setObjectName("current");
    m_current->setTextFormat(Qt::PlainText);  // a network's name comes from outside
    currentRow->addWidget(m_current, 1);
    layout->addLayout(currentRow);

    // The button ids are the TrovApp method constants, so checkedId gives the method directly; it
    // returns -1 while nothing is checked, and ChosenMethod turns that into 0.
    m_methods = new QButtonGroup(this);
    QRadioButton* easy = MethodButton(kTextEasy, "easy");
    QRadioButton* own = MethodButton(kTextOwn, "own");
    QRadioButton* join = MethodButton(kTextJoin, "join");
    QRadioButton* none = MethodButton(kTextNone, "none");
    m_methods->addButton(easy, TrovApp::kMethodEasyNetwork);
    m_methods->addButton(own, TrovApp::kMethodOwnNetwork);
    m_methods->addButton(join, TrovApp::kMethodJoinNetwork);
    m_methods->addButton(none, TrovApp::kMethodNone);

    layout->addWidget(easy);
    layout->addWidget(own);
    // Both fields are read-only: they change only through "Change..." (CMyNetSetDlg) or when the
    // worker's read of the own network arrives.
    m_ownGroup = new QGroupBox(UiText(kTextOwnGroup));
    m_ownGroup->setObjectName("ownGroup");
    auto* ownLayout = new QVBoxLayout(m_ownGroup);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(UiText(kTextName)));
    m_ownName = new QLineEdit;
    m_ownName->setObjectName("ownName");
    m_ownName->setReadOnly(true);
    nameRow->addWidget(m_ownName, 1);
    m_changeOwn = new QPushButton(UiText(kTextChange));
    m_changeOwn->setObjectName("changeOwn");
    nameRow->addWidget(m_changeOwn);
    ownLayout->addLayout(nameRow);
    auto* passRow = new QHBoxLayout;
    passRow->addWidget(new QLabel(UiText(kTextPassPhrase)));
    m_ownPass = new CPasswordEdit;
    m_ownPass->setObjectName("ownPassword");
    m_ownPass->setReadOnly(true);
    passRow->addWidget(m_ownPass, 1);
    m_showOwn = new QCheckBox(UiText(kTextShow));
    m_showOwn->setObjectName("showOwn");
    passRow->addWidget(m_showOwn);
    ownLayout->addLayout(passRow);
    layout->addWidget(m_ownGroup);

    layout->addWidget(join);
    auto* listHead = new QHBoxLayout;
    listHead->addWidget(new QLabel(UiText(kTextNetworks)), 1);
    m_refresh = new QPushButton(UiText(kTextRefresh));
    m_refresh->setObjectName("refresh");
    listHead->addWidget(m_refresh);
    layout->addLayout(listHead);
    m_list = new QListWidget;
    m_list->setObjectName("networks");
    // With single selection, accept takes the first selected item as the network to join.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list);
    m_listStatus = new QLabel;
    m_listStatus->setObjectName("listStatus");
    m_listStatus->hide();
    layout->addWidget(m_listStatus);
    layout->addWidget(none);

    QDialogButtonBox* buttons = OkCancelButtons(this);
    layout->addWidget(buttons);
    // OK is found by the object name that OkCancelButtons gives it; the lambda below re-enables it
    // on every toggle.
    QPushButton* ok = buttons->findChild<QPushButton*>("Ok");

    // Over Wi-Fi this PC can only join a network or leave it.
    if (m_bWifi) {
        easy->hide();
        own->hide();
        m_ownGroup->hide();
    }
    // Only an existing, visible button is checked. If the current method is own over Wi-Fi, for
    // example, nothing is checked and OK starts disabled.
    if (QAbstractButton* b = m_methods->button(current.method); b != nullptr && !b->isHidden())
        b->setChecked(true);
    ok->setEnabled(ChosenMethod() != 0);
    connect(m_methods, &QButtonGroup::idToggled, this,
            [this, ok](int, bool) { ok->setEnabled(ChosenMethod() != 0); });
    // This is connected after the initial setChecked, so opening the dialog with joining already
    // current does not start a read; the user must toggle join or press Refresh.
    connect(join, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            MethodChosen();
    });
    connect(m_refresh, &QPushButton::clicked, this, &CConnectSetDlg::RefreshList);
    connect(m_changeOwn, &QPushButton::clicked, this, &CConnectSetDlg::ChangeOwnNetwork);
    connect(m_showOwn, &QCheckBox::toggled, m_ownPass, &CPasswordEdit::SetShown);

    // The own network is read only when its group is shown, that is, when the PC is not over
    // Wi-Fi.
    if (!m_bWifi) {
        // The settings file is read on the worker, never here.
        PostBoxWork<TrovApp::OwnNetwork, CConnectSetDlg>(
            m_session, "read own network", [] { return TrovApp::ReadOwnNetwork(); }, this,
            [](CConnectSetDlg* dlg, const TrovApp::OwnNetwork& own) {
                // A change made with "Change..." meanwhile wins.
                if (dlg->m_ownName->text().isEmpty() && dlg->m_ownPass->text().isEmpty())
                    dlg->ShowOwnNetwork(QString::fromStdString(own.name),
                                        QString::fromStdString(own.passPhrase));
            });
    }
}

CConnectSetDlg::~CConnectSetDlg() {
    // A read under way may wait for the device without limit: nobody wants it any more.
    if (m_bListing)
        m_change.CancelLists();
}

// Maps the group's -1 for "nothing checked" to 0, which accept and the OK button's state both
// treat as no choice.
int CConnectSetDlg::ChosenMethod() const {
    const int id = m_methods->checkedId();
    return id < 0 ? 0 : id;
}

void CConnectSetDlg::ShowOwnNetwork(const QString& name, const QString& passPhrase) {
    m_ownName->setText(name);
    m_ownPass->setText(passPhrase);
}

// Modal editor seeded with the fields' current text. Accepting it fills the fields and checks
// "own". Filled fields then make the worker's later own-network result skip its update, because
// that result only writes fields that are both empty.
void CConnectSetDlg::ChangeOwnNetwork() {
    CMyNetSetDlg dlg(CMyNetSetDlg::Form::FromSetup, m_ownName->text(), m_ownPass->text(), this);
    if (dlg.exec() == QDialog::Accepted) {
        ShowOwnNetwork(dlg.Name(), dlg.PassPhrase());
        m_methods->button(TrovApp::kMethodOwnNetwork)->setChecked(true);
    }
}

void CConnectSetDlg::MethodChosen() {
    // The read starts on a timer rather than in the toggled handler itself; RefreshList's guard
    // still drops it if a read is already running.
    QTimer::singleShot(kListDelayMs, this, &CConnectSetDlg::RefreshList);
}

void CConnectSetDlg::RefreshList() {
    // While a read is running, Refresh clicks and delayed timers do nothing, so at most one worker
    // read exists at a time.
    if (m_bListing)
        return;
    m_bListing = true;
    m_refresh->setEnabled(false);
    m_list->setEnabled(false);
    m_listStatus->setText(UiText(kTextLooking));
    m_listStatus->show();
    setCursor(Qt::BusyCursor);
    // The worker lambda captures the change object, which outlives the dialog, and not the dialog
    // itself; only the callback touches the dialog.
    TrovApp::CConnectMethodChange* change = &m_change;
    const bool posted = PostBoxWork<ListResult, CConnectSetDlg>(
        m_session, "list joinable networks",
        [change] {
            ListResult r;
            r.ok = change->ListJoinableNetworks(r.list);
            return r;
        },
        this, [](CConnectSetDlg* dlg, const ListResult& r) { dlg->ShowList(r.ok, r.list); });
    // When the work could not be posted, the list is restored at once as empty, so the buttons,
    // the cursor and m_bListing do not stay in the looking state.
    if (!posted)
        ShowList(false, {});
}

// Clears the looking state, then rebuilds the list from scratch, so any previous selection is
// lost. An empty list, whether the read failed or found nothing, shows the no-networks text.
void CConnectSetDlg::ShowList(bool /*ok*/, const std::vector<JoinableNetwork>& list) {
    m_bListing = false;
    unsetCursor();
    m_refresh->setEnabled(true);
    m_list->setEnabled(true);
    m_list->clear();
    for (const JoinableNetwork& n : list) {
        const QString name = QString::fromStdString(n.name);
        auto* item = new QListWidgetItem(SignalIcon(n.level, palette()), name, m_list);
        item->setData(kNameRole, name);
        item->setData(kLevelRole, n.level);
    }
    if (list.empty()) {
        m_listStatus->setText(UiText(kTextNoNetworks));
        m_listStatus->show();
    } else {
        m_listStatus->hide();
    }
    // Emitted at the end of every read, including one that could not be posted.
    emit listRefreshed();
}

// Checks run in order: for own, the name and then the pass phrase; for join, a selected network.
// Easy and none need no fields. Every refusal leaves the dialog open.
void CConnectSetDlg::accept() {
    ConnectRequest request;
    request.method = ChosenMethod();
    // Reached only through a direct call, since OK is disabled while nothing is checked.
    if (request.method == 0)
        return;
    if (request.method == TrovApp::kMethodOwnNetwork) {
        request.name = m_ownName->text().toStdString();
        request.passPhrase = m_ownPass->text().toStdString();
        if (request.name.empty()) {
            ShowWifiRefusal(this, TrovApp::kTextEnterNetworkName);
            return;
        }
        if (request.passPhrase.empty()) {
            ShowWifiRefusal(this, TrovApp::kTextEnterPassPhrase);
            return;
        }
    } else if (request.method == TrovApp::kMethodJoinNetwork) {
        const QList<QListWidgetItem*> chosen = m_list->selectedItems();
        if (chosen.isEmpty()) {
            ShowWifiRefusal(this, TrovApp::kTextChooseNetwork);
            return;
        }
        request.name = chosen.front()->data(kNameRole).toString().toStdString();
    }
    // The dialog closes only on Started, and only after changeStarted has been emitted. Invalid
    // asks CheckRequest which text explains the refusal, using the same Wi-Fi flag.
    switch (m_change.Start(request)) {
        case TrovApp::CConnectMethodChange::StartResult::Started:
            emit changeStarted(request.method);
            QDialog::accept();
            return;
        case TrovApp::CConnectMethodChange::StartResult::Busy:
            ShowWifiRefusal(this, kTextBusy);
            return;
        case TrovApp::CConnectMethodChange::StartResult::Invalid:
            ShowWifiRefusal(this, TrovApp::CConnectMethodChange::CheckRequest(request, m_bWifi));
            return;
    }
}

}  // namespace TrovGui
