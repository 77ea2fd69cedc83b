// COpenWithDialog: choosing the application that opens a local file (see OpenWithDialog.h).
#include "app/gui/OpenWithDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

// Text identifiers passed to UiText for the title, the list headings, the command label, the
// no-choice and no-default errors, and the prompt.
constexpr uint32_t kTextTitle = 10930;
constexpr uint32_t kTextRecommended = 10931;
constexpr uint32_t kTextOther = 10932;
constexpr uint32_t kTextCommand = 10933;
constexpr uint32_t kTextChoose = 10934;
constexpr uint32_t kTextPrompt = 10935;
constexpr uint32_t kTextNoDefault = 10938;

}  // namespace

// The path is made absolute once, here. The background load, the typed command and Launch then all
// use the same file, whatever the working directory is.
COpenWithDialog::COpenWithDialog(const QString& filePath, QWidget* parent)
    : QDialog(parent), m_filePath(QFileInfo(filePath).absoluteFilePath()) {
    setObjectName("openWith");
    setWindowTitle(UiText(kTextTitle));
    auto* layout = new QVBoxLayout(this);
    QString prompt = UiText(kTextPrompt);
    // Every "%s" in the prompt text is replaced with the file's name. PlainText keeps any markup
    // in a file name from being rendered.
    auto* label = new QLabel(prompt.replace("%s", QFileInfo(m_filePath).fileName()));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);

    m_list = new QListWidget;
    m_list->setObjectName("apps");
    m_list->setIconSize(QSize(24, 24));
    m_list->setMinimumSize(360, 300);
    layout->addWidget(m_list);

    layout->addWidget(new QLabel(UiText(kTextCommand)));
    m_command = new QLineEdit;
    m_command->setObjectName("command");
    layout->addWidget(m_command);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName("Ok");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &COpenWithDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A typed command and a chosen entry exclude each other.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        // Clearing the command fires textChanged with empty text, which does not clear the
        // selection back. So the two handlers cannot trigger each other in a loop.
        if (!m_list->selectedItems().isEmpty())
            m_command->clear();
        UpdateOk();
    });
    connect(m_command, &QLineEdit::textChanged, this, [this](const QString& text) {
        // In the same way, clearSelection fires itemSelectionChanged with nothing selected, which
        // leaves the command alone. Whitespace-only text clears nothing.
        if (!text.trimmed().isEmpty())
            m_list->clearSelection();
        UpdateOk();
    });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Headings carry no id, so activating one does nothing. Activating an application runs
        // accept, which launches it.
        if (!item->data(kIdRole).toString().isEmpty())
            accept();
    });
    UpdateOk();

    // The entries and association files are read on a pool thread; the folders are taken
    // from the environment now.
    QPointer<COpenWithDialog> self(this);
    const QString file = m_filePath;
    // The folders are read from the environment on the GUI thread before the pool task starts, so
    // the task only touches its own copies.
    const CDesktopApps::Folders folders = CDesktopApps::FoldersFromEnvironment();
    QThreadPool::globalInstance()->start([self, file, folders] {
        CDesktopApps apps(folders);
        apps.Load();
        const QString mime = CDesktopApps::MimeTypeOfFile(file);
        // The result is queued to the application object, so Fill runs on the GUI thread. apps and
        // mime are captured by value into that call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, apps, mime] {
                if (!self)
                    return;
                self->m_mimeType = mime;
                self->Fill(apps);
            },
            Qt::QueuedConnection);
    });
}

void COpenWithDialog::AddHeading(const QString& text) {
    auto* heading = new QListWidgetItem(text, m_list);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setFlags(Qt::ItemIsEnabled);
}

void COpenWithDialog::Fill(const CDesktopApps& apps) {
    m_apps = apps;
    m_list->clear();
    auto addApp = [this](const CDesktopApps::Entry& e) {
        auto* item = new QListWidgetItem(e.name, m_list);
        item->setData(kIdRole, e.id);
        item->setToolTip(e.id);
        if (!e.icon.isEmpty()) {
            item->setIcon(QDir::isAbsolutePath(e.icon) ? QIcon(e.icon) : QIcon::fromTheme(e.icon));
        }
    };
    // Recommended applications come first, under their own heading. Their ids go into shown, so
    // the pass over all applications below skips them.
    const QList<CDesktopApps::Entry> recommended = m_apps.AppsFor(m_mimeType);
    QSet<QString> shown;
    if (!recommended.isEmpty()) {
        AddHeading(UiText(kTextRecommended));
        for (const auto& e : recommended) {
            addApp(e);
            shown.insert(e.id);
        }
    }
    bool headed = false;
    for (const auto& e : m_apps.AllApps()) {
        if (shown.contains(e.id))
            continue;
        // The second heading is added only before the first remaining application. No empty
        // heading appears when every application was already recommended.
        if (!headed)
            AddHeading(UiText(kTextOther));
        headed = true;
        addApp(e);
    }
    // The first recommended application is chosen already.
    if (!recommended.isEmpty() && m_command->text().trimmed().isEmpty())
        m_list->setCurrentRow(1);
    m_loaded = true;
    UpdateOk();
    emit Loaded();
}

void COpenWithDialog::UpdateOk() {
    // OK is enabled by a non-blank command, or by a current item that is still selected and
    // carries an id. A selected heading does not count.
    const bool chosen = !m_command->text().trimmed().isEmpty() ||
                        (m_list->currentItem() != nullptr && m_list->currentItem()->isSelected() &&
                         !m_list->currentItem()->data(kIdRole).toString().isEmpty());
    m_ok->setEnabled(chosen);
}

bool COpenWithDialog::Launch(QString* error) {
    const QString command = m_command->text().trimmed();
    if (!command.isEmpty()) {
        QStringList argv;
        // If splitting fails, its own error text is returned unchanged.
        if (!CDesktopApps::SplitCommandLine(command, &argv, error))
            return false;
        // The file is always its own last argument, never part of the typed text.
        argv << m_filePath;
        return CDesktopApps::StartDetached(argv, QString(), error);
    }
    QListWidgetItem* item = m_list->currentItem();
    const QString id =
        item != nullptr && item->isSelected() ? item->data(kIdRole).toString() : QString();
    // An unknown id, like no selection at all, ends with the choose-an-application text.
    const auto app = id.isEmpty() ? std::nullopt : m_apps.Find(id);
    if (!app) {
        if (error)
            *error = UiText(kTextChoose);
        return false;
    }
    return CDesktopApps::Launch(*app, m_filePath, error);
}

void COpenWithDialog::accept() {
    QString error;
    // On failure the warning is shown and the dialog stays open, so the user can change the
    // choice.
    if (!Launch(&error)) {
        QMessageBox::warning(this, UiText(kTextTitle), error);
        return;
    }
    QDialog::accept();
}

bool COpenWithDialog::OpenWithDefault(const QString& filePath, QString* error) {
    const QString path = QFileInfo(filePath).absoluteFilePath();
    CDesktopApps apps(CDesktopApps::FoldersFromEnvironment());
    apps.Load();
    const QString mime = CDesktopApps::MimeTypeOfFile(path);
    // The default from the associations is tried first. If it fails, the failure is only logged
    // and the desktop's opener still gets the file.
    if (auto app = apps.DefaultFor(mime)) {
        QString launchError;
        if (CDesktopApps::Launch(*app, path, &launchError))
            return true;
        TROV_LOG_ERROR("the default application %s for %s failed; trying the desktop's opener",
                       qUtf8Printable(app->id), qUtf8Printable(mime));
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return true;
    TROV_LOG_ERROR("no application opens %s (%s)", qUtf8Printable(path), qUtf8Printable(mime));
    if (error) {
        // The error text names the MIME type in place of "%s".
        QString text = UiText(kTextNoDefault);
        *error = text.replace("%s", mime);
    }
    return false;
}

}  // namespace TrovGui
