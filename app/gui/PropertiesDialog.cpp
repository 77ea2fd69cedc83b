// The properties dialog of the explorer view: the item's record, its listing entry (the
// hidden attribute) and, for a folder, the live count of its tree.
#include "app/gui/PropertiesDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandHelpers.h"
#include "app/gui/FolderCounter.h"
#include "app/gui/GuiText.h"
#include "app/gui/MemberViewParts.h"
#include "app/gui/SizeText.h"
#include "app/session/Session.h"
#include "app/session/SessionWorker.h"
#include "core/command/GetFileListCommand.h"
#include "core/protocol/Codes.h"
#include "util/context/ThreadContext.h"

namespace TrovGui {

namespace {

// Text identifiers passed to UiText.
constexpr uint32_t kTextTitle = 32965;   // "Properties"
constexpr uint32_t kTextLabels = 10990;  // the form's labels, one a line
constexpr uint32_t kTextHidden = 10991;
constexpr uint32_t kTextCounts = 10992;  // "%u files, %u folders"
constexpr uint32_t kTextFolder = 10136;
constexpr uint32_t kTextFile = 10137;
constexpr uint32_t kTextReading = 11104;       // "Reading the properties from %s..."
constexpr uint32_t kTextNotAnswering = 11101;  // "%s is not answering. ..."
constexpr uint32_t kTextRetry = 11103;
// Row order of the form. It must match the order of the lines of kTextLabels and of the fields
// array in the constructor; kRows is their count.
enum Row {
    kRowType,
    kRowLocation,
    kRowSize,
    kRowContains,
    kRowCreated,
    kRowModified,
    kRowAccessed,
    kRowAttributes,
    kRows
};

// Replaces the first "%u" with files and the next with folders, each formatted by the current
// locale, and resumes searching after the inserted value. In an English locale, 1234 and 5 give
// "1,234 files, 5 folders". A missing placeholder leaves the remaining values out.
QString CountsText(uint32_t files, uint32_t folders) {
    QString text = UiText(kTextCounts);
    const QString values[] = {QLocale().toString(files), QLocale().toString(folders)};
    int from = 0;
    for (const QString& value : values) {
        const int at = text.indexOf(QStringLiteral("%u"), from);
        if (at < 0)
            break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

// The item's folder and name, split at its last separator (a leading backslash ignored).
void SplitItemPath(const std::string& path, std::string& folder, std::string& name) {
    // Example: "\My Box\a.txt\" loses its leading and trailing backslashes, giving folder "My Box"
    // and name "a.txt". "My Box" alone gives an empty folder and the name "My Box". A leading '/'
    // is not stripped.
    std::string p = path;
    while (!p.empty() && (p.front() == '\\'))
        p.erase(0, 1);
    while (!p.empty() && (p.back() == '\\' || p.back() == '/'))
        p.pop_back();
    const size_t at = p.find_last_of("\\/");
    folder = at == std::string::npos ? std::string() : p.substr(0, at);
    name = at == std::string::npos ? p : p.substr(at + 1);
}

}  // namespace

CPropertiesDialog::CPropertiesDialog(TrovApp::CSession& session, std::string ip, QString memberName,
                                     std::string path, QWidget* parent)
    : QDialog(parent),
      m_session(session),
      m_strIp(std::move(ip)),
      m_strPath(std::move(path)),
      m_memberName(memberName) {
    setObjectName("propertiesDialog");
    std::string folder, name;
    SplitItemPath(m_strPath, folder, name);
    // A path made only of separators gives an empty name, so the member's name is used instead for
    // the title and the name label.
    m_name = name.empty() ? memberName : QString::fromStdString(name);
    setWindowTitle(m_name + " - " + UiText(kTextTitle));

    m_icon = new QLabel;
    m_icon->setObjectName("icon");
    auto* nameLabel = new QLabel(m_name);
    nameLabel->setObjectName("name");
    nameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = nameLabel->font();
    bold.setBold(true);
    nameLabel->setFont(bold);
    auto* head = new QHBoxLayout;
    head->addWidget(m_icon);
    head->addWidget(nameLabel, 1);

    auto value = [](const char* objectName) {
        auto* l = new QLabel;
        l->setObjectName(objectName);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    m_kind = value("type");
    auto* location = value("location");
    location->setText(memberName + ": /" + QString::fromStdString(folder).replace('\\', '/'));
    m_size = value("size");
    m_contains = value("contains");
    m_created = value("created");
    m_modified = value("modified");
    m_accessed = value("accessed");
    m_hidden = new QCheckBox(UiText(kTextHidden));
    m_hidden->setObjectName("hidden");
    m_hidden->setEnabled(false);  // shown, not changed: members take no attribute changes

    // The labels come one per line from a single text. Missing lines are padded with empty labels,
    // so indexing by row stays in range.
    QStringList labels = UiText(kTextLabels).split('\n');
    while (labels.size() < kRows)
        labels << QString();
    m_form = new QFormLayout;
    QWidget* const fields[kRows] = {m_kind,    location,   m_size,     m_contains,
                                    m_created, m_modified, m_accessed, m_hidden};
    for (int row = 0; row < kRows; ++row)
        m_form->addRow(labels[row], fields[row]);
    // The contains row stays hidden until ShowKind learns that the item is a folder.
    m_form->setRowVisible(kRowContains, false);

    m_error = new QLabel;
    m_error->setObjectName("error");
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("Ok");
    m_retry = buttons->addButton(UiText(kTextRetry), QDialogButtonBox::ActionRole);
    m_retry->setObjectName("retry");
    m_retry->hide();
    connect(m_retry, &QPushButton::clicked, this, &CPropertiesDialog::Retry);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addLayout(m_form);
    layout->addWidget(m_error);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumWidth(360);

    // The file icon by its name until the member says what the item is.
    ShowKind(false);
    // ShowKind(false) set the kind text to "file", which is cleared again because the kind is not
    // known yet. The file icon chosen from the name's extension is kept.
    m_kind->clear();

    m_worker = std::make_unique<TrovApp::CSessionWorker>(
        session.Run([] { return TrovUtil::CurrentThreadContext(); }));
    // Load runs inside the constructor, so m_counter and m_cancel are set before the destructor,
    // done or IsCounting dereference them.
    Load();
}

void CPropertiesDialog::Retry() {
    Load();
}

// The record (and a folder's live count) from the counter; the hidden attribute from the
// item's entry in its folder's listing (the top of a drive lists its boxes). Until the first
// answer the dialog says whom it waits for.
void CPropertiesDialog::Load() {
    // A retry first cancels the previous counter and raises the previous listing's flag, so a late
    // answer from the old run is dropped. deleteLater waits until control returns to the event
    // loop.
    if (m_counter != nullptr) {
        m_counter->Cancel();
        m_counter->deleteLater();
    }
    if (m_cancel)
        *m_cancel = 1;
    // Each run gets a fresh flag. The worker task keeps its own shared reference, so the flag
    // outlives the dialog if the task is still running.
    m_cancel = std::make_shared<Socket::CancelFlag>(0);
    setCursor(Qt::BusyCursor);
    m_retry->hide();
    m_error->setText(UiText(kTextReading).replace("%s", m_memberName));
    m_error->show();

    m_counter = new CFolderCounter(m_session, m_strIp, m_strPath, this);
    // Both updated and a successful finished replace the waiting text with the record. A non-zero
    // finished code shows the error and Retry instead.
    connect(m_counter, &CFolderCounter::updated, this, [this] {
        unsetCursor();
        m_error->hide();
        ShowRecord();
    });
    connect(m_counter, &CFolderCounter::finished, this, [this](int code) {
        unsetCursor();
        if (code == 0) {
            m_error->hide();
            ShowRecord();
        } else {
            // A communication error names the member as not answering. Any other code shows its
            // command error text.
            m_error->setText(code == TrovCore::COMMUNICATION_ERROR
                                 ? UiText(kTextNotAnswering).replace("%s", m_memberName)
                                 : QString::fromStdString(TrovApp::CommandErrorText(code)));
            m_error->show();
            m_retry->show();
        }
        emit loaded(code == 0, code);
    });
    m_counter->Start();

    std::string folder, name;
    SplitItemPath(m_strPath, folder, name);
    TrovApp::HelperOptions opt;
    opt.cancel = m_cancel.get();
    opt.port = m_session.Settings().port;
    // An empty folder means the item sits at the top of the drive, whose listing is of its boxes.
    // Otherwise the parent folder is listed.
    const uint8_t mode = folder.empty() ? TrovCore::CGetFileListCommand::MODE_ALL_BOXES
                                        : TrovCore::CGetFileListCommand::MODE_FOLDER;
    const QPointer<CPropertiesDialog> self(this);
    m_worker->Post("properties listing " + folder,
                   [ip = m_strIp, mode, folder, name, opt, self, cancel = m_cancel] {
                       std::string text;
                       std::vector<TrovApp::FileListEntry> entries;
                       // A failed command, a raised flag or text that cannot be parsed ends the
                       // task silently. The hidden box then keeps its unchecked state.
                       if (TrovApp::RunGetFileList(ip, mode, folder, text, opt) != 0 || *cancel ||
                           !TrovApp::ParseFileListText(text, entries))
                           return;  // the record alone is shown
                       for (TrovApp::FileListEntry& e : entries) {
                           if (e.name != name)
                               continue;
                           // Only the entry itself reaches ShowEntry, which reads none of its
                           // children.
                           e.children.clear();
                           // The match is queued to the GUI thread and dropped if the dialog is
                           // gone. Only the first entry with the item's name is used.
                           QMetaObject::invokeMethod(
                               QCoreApplication::instance(),
                               [self, e] {
                                   if (self)
                                       self->ShowEntry(e);
                               },
                               Qt::QueuedConnection);
                           return;
                       }
                   });
}

CPropertiesDialog::~CPropertiesDialog() {
    *m_cancel = 1;
    // The flag is raised and the counter cancelled before the worker is stopped, so a listing
    // still running sees the raised flag.
    m_counter->Cancel();
    m_worker->Stop();
}

bool CPropertiesDialog::IsCounting() const {
    return m_counter->IsRunning();
}

void CPropertiesDialog::done(int result) {
    // Closing ends the member's count and the listing at once.
    m_counter->Cancel();
    *m_cancel = 1;
    QDialog::done(result);
}

void CPropertiesDialog::ShowKind(bool folder) {
    // The static providers are built once and reused by every dialog.
    static const QFileIconProvider icons;
    static const QMimeDatabase mimes;
    QIcon icon;
    if (folder) {
        icon = icons.icon(QFileIconProvider::Folder);
    } else {
        // The type is guessed from the name's extension alone. Its theme icon falls back to the
        // generic file icon.
        const QMimeType mime = mimes.mimeTypeForFile(m_name, QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(mime.iconName(), icons.icon(QFileIconProvider::File));
    }
    m_icon->setPixmap(icon.pixmap(32, 32));
    m_kind->setText(UiText(folder ? kTextFolder : kTextFile));
    m_form->setRowVisible(kRowContains, folder);
}

void CPropertiesDialog::ShowRecord() {
    const TrovCore::StFileProperty& p = m_counter->Property();
    const bool folder = p.kind == TrovCore::StFileProperty::KIND_FOLDER;
    ShowKind(folder);
    QString size = SizeText(p.size);
    // A size of 1024 bytes or more gets the exact byte count in parentheses after the short text.
    // A smaller size shows the short form alone.
    if (p.size >= 1024)
        size += " (" + ByteCountText(p.size) + ")";
    m_size->setText(size);
    // For a file the contains row keeps its old text, but ShowKind(false) has hidden that row.
    if (folder)
        m_contains->setText(CountsText(p.fileCount, p.folderCount));
    m_created->setText(ViewParts::ShownTime(p.creationTime));
    m_modified->setText(ViewParts::ShownTime(p.lastWriteTime));
    m_accessed->setText(ViewParts::ShownTime(p.lastAccessTime));
}

void CPropertiesDialog::ShowEntry(const TrovApp::FileListEntry& entry) {
    // A name starting with '.' counts as hidden even when the listing does not flag it.
    m_hidden->setChecked(entry.hidden || (!m_name.isEmpty() && m_name.startsWith('.')));
    // Until the record arrives, the listing tells the kind and the times.
    if (m_counter->Property().kind == 0) {
        ShowKind(entry.folder);
        // A folder's size is left to the record, which totals its whole tree.
        if (!entry.folder)
            m_size->setText(SizeText(entry.size));
        m_created->setText(ViewParts::ShownTime(entry.ctime));
        m_modified->setText(ViewParts::ShownTime(entry.utime));
        m_accessed->setText(ViewParts::ShownTime(entry.atime));
    }
}

}  // namespace TrovGui
