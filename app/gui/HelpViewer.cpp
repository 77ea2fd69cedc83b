// Opening the user guide: the desktop's browser, else the program's own help window.
#include "app/gui/HelpViewer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

#include "app/gui/DesktopApps.h"
#include "app/gui/GuiText.h"
#include "util/config/HomeFolder.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

// Catalogue text ids for the help window's title and the missing-guide message.
constexpr uint32_t kTextHelpTitle = 11020, kTextNoGuide = 11021;

// There is at most one help window. Because of WA_DeleteOnClose this pointer clears when the
// window closes, and the next request builds a new one.
QPointer<CHelpWindow> g_window;
// Hooks for tests: when set, they replace the desktop scan and QDesktopServices.
std::function<bool()> g_hasBrowser;
std::function<bool(const QString&)> g_openInBrowser;

// True when any desktop application entry found in the environment's folders handles text/html.
bool DesktopHasBrowser() {
    CDesktopApps apps(CDesktopApps::FoldersFromEnvironment());
    apps.Load();
    return !apps.AppsFor(QStringLiteral("text/html")).isEmpty();
}

// Reuses the open help window and only changes its page.
void ShowInWindow(const QString& file) {
    if (g_window.isNull()) {
        g_window = new CHelpWindow;
        g_window->setAttribute(Qt::WA_DeleteOnClose);
    }
    g_window->ShowPage(file);
}

// Tries the browser first, when one is known. A refusal is logged and falls back to the own
// window; with no browser known, the page goes straight to the window.
void Open(const QString& file, bool hasBrowser) {
    const QString url = QUrl::fromLocalFile(file).toString();
    if (hasBrowser) {
        const bool opened = g_openInBrowser ? g_openInBrowser(url)
                                            : QDesktopServices::openUrl(QUrl(url));
        if (opened)
            return;
        TROV_LOG_ERROR("the desktop's browser did not open %s", file.toUtf8().constData());
    }
    ShowInWindow(file);
}

}  // namespace

CHelpWindow::CHelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("helpWindow");
    setWindowTitle(UiText(kTextHelpTitle));
    m_browser = new QTextBrowser;
    m_browser->setObjectName("helpBrowser");
    m_browser->setOpenLinks(true);
    m_browser->setOpenExternalLinks(true);  // web addresses go to the desktop
    // Pages are looked up in the help folder, so relative links between them resolve.
    m_browser->setSearchPaths({HelpFolder()});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    resize(760, 640);
}

// Raising and activating bring an already open window to the front.
void CHelpWindow::ShowPage(const QString& file) {
    m_browser->setSource(QUrl::fromLocalFile(file));
    show();
    raise();
    activateWindow();
}

QString HelpFolder() {
    return QString::fromStdString(TrovUtil::ResourceFolder()) + "/help";
}

QString HelpPage(const QString& page) {
    return HelpFolder() + "/" + page;
}

CHelpWindow* OpenHelpWindow() {
    return g_window.data();
}

void SetHelpBrowserHooks(std::function<bool()> hasBrowser,
                         std::function<bool(const QString&)> openInBrowser) {
    g_hasBrowser = std::move(hasBrowser);
    g_openInBrowser = std::move(openInBrowser);
}

// A missing page gives a warning naming the help folder, and nothing is opened.
void OpenHelp(QWidget* parent, const QString& page) {
    const QString file = HelpPage(page);
    if (!QFileInfo(file).isFile()) {
        TROV_LOG_ERROR("the user guide is missing: %s", file.toUtf8().constData());
        QMessageBox box(QMessageBox::Warning, UiText(kTextHelpTitle),
                        UiText(kTextNoGuide) + "\n" + HelpFolder(), QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.button(QMessageBox::Ok)->setObjectName("Ok");
        box.exec();
        return;
    }
    // With the hook set, the answer is asked on every call and never cached.
    if (g_hasBrowser) {
        Open(file, g_hasBrowser());
        return;
    }
    // The desktop's entries are many small files: read them off the GUI thread, once per run
    // (a later F1 uses the answer at once).
    static std::atomic<int> s_hasBrowser{-1};
    // -1 means not yet known; 0 and 1 are the cached answer.
    if (const int known = s_hasBrowser.load(); known >= 0) {
        Open(file, known == 1);
        return;
    }
    // The scan runs on a detached thread, and its result is queued to the application object, so
    // Open runs on the GUI thread.
    std::thread([file] {
        const bool hasBrowser = DesktopHasBrowser();
        s_hasBrowser = hasBrowser ? 1 : 0;
        // The application is gone when the program ended meanwhile: nothing to open then.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [file, hasBrowser] { Open(file, hasBrowser); }, Qt::QueuedConnection);
    }).detach();
}

}  // namespace TrovGui
