// The new-version dialog: its rows, the open button's state, and opening the addresses.
#include "app/gui/NewVersionDialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"
#include "app/version/AppVersionCheck.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

// Text identifiers passed to UiText for the column headers, the row names, the title, the
// explanation and the two buttons.
constexpr uint32_t kTextProduct = 10237;
constexpr uint32_t kTextVersion = 10228;
constexpr uint32_t kTextDownload = 10229;
constexpr uint32_t kTextApplication = 10238;
constexpr uint32_t kTextDeviceSoftware = 10239;
constexpr uint32_t kTextTitle = 10913;
constexpr uint32_t kTextExplain = 10914;
constexpr uint32_t kTextOpen = 10915;
constexpr uint32_t kTextClose = 10916;

// Index of the download-address column. AddRow puts the address there and OpenSelected reads it
// back, so it must stay matched to the third header label.
constexpr int kColumnUrl = 2;

// A release is listed only when both its version name and its download address are non-empty. A
// half-filled entry gets no row.
bool Qualifies(const TrovGlobal::VersionInfo& info) {
    return !info.strVersionName.empty() && !info.strUrl.empty();
}

}  // namespace

// The default openUrl hands the address to QDesktopServices. Because it is a public member, a
// caller can replace it after construction, and OpenSelected calls whatever it holds at that
// moment.
CNewVersionDialog::CNewVersionDialog(const TrovApp::VersionPair& versions, int softwareType,
                                     QWidget* parent)
    : QDialog(parent), openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setWindowTitle(UiText(kTextTitle));

    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    auto* explain = new QLabel(UiText(kTextExplain));
    explain->setWordWrap(true);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(explain, 1);

    m_list = new QTreeWidget;
    m_list->setObjectName("versionList");
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setHeaderLabels({UiText(kTextProduct), UiText(kTextVersion), UiText(kTextDownload)});
    // Section widths in pixels for the product, version and address columns, in the same order as
    // the header labels.
    m_list->header()->resizeSection(0, 180);
    m_list->header()->resizeSection(1, 80);
    m_list->header()->resizeSection(2, 191);

    // Every release the server reported is listed, also one that is not newer.
    if (Qualifies(versions.app))
        AddRow(UiText(kTextApplication),
               QString::fromStdString(TrovApp::ShownVersionName(versions.app.strVersionName)),
               QString::fromStdString(versions.app.strUrl));
    // The device row is added only for softwareType 0. Any other value, or a device entry that
    // does not qualify, leaves the list with the application row alone, or with no rows at all.
    if (softwareType == 0 && Qualifies(versions.device))
        AddRow(UiText(kTextDeviceSoftware), QString::fromStdString(versions.device.strVersionName),
               QString::fromStdString(versions.device.strUrl));

    auto* buttons = new QDialogButtonBox;
    m_open = buttons->addButton(UiText(kTextOpen), QDialogButtonBox::ActionRole);
    m_open->setObjectName("openUrl");
    // Starts disabled because nothing is selected yet. The itemSelectionChanged handler below
    // enables it while at least one row is selected.
    m_open->setEnabled(false);
    QPushButton* close = buttons->addButton(UiText(kTextClose), QDialogButtonBox::RejectRole);
    close->setObjectName("Close");
    // Close is the default button, so Enter dismisses the dialog instead of opening an address.
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_open, &QPushButton::clicked, this, [this] { OpenSelected(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_open->setEnabled(!m_list->selectedItems().isEmpty()); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(500, 240);
}

void CNewVersionDialog::AddRow(const QString& product, const QString& version, const QString& url) {
    auto* item = new QTreeWidgetItem(m_list, {product, version, url});
    item->setToolTip(kColumnUrl, url);
}

bool CNewVersionDialog::IsOpenableUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

int CNewVersionDialog::OpenSelected() {
    int opened = 0;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (!item->isSelected())
            continue;
        const QString text = item->text(kColumnUrl);
        // StrictMode makes QUrl reject malformed text instead of repairing it, so a broken address
        // fails isValid in IsOpenableUrl.
        const QUrl url(text, QUrl::StrictMode);
        if (!IsOpenableUrl(url)) {
            TROV_LOG_ERROR("download address refused (only http and https are opened): %s",
                           text.toStdString().c_str());
            continue;
        }
        // A null openUrl counts as a failure and is logged like a failed open. Only successful
        // calls raise the returned count.
        if (openUrl && openUrl(url))
            ++opened;
        else
            TROV_LOG_ERROR("download address not opened: %s", text.toStdString().c_str());
    }
    return opened;
}

}  // namespace TrovGui
