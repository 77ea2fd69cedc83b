// The user guide: HTML pages shipped with the program (resources/help, found beside the text
// catalogue: the build tree's resources, or share/quillora/resources when installed). F1,
// Help > User Guide and the first start's offer open it in the desktop's web browser; where
// the desktop has none, in the program's own help window (a QTextBrowser that follows the
// guide's links and hands outside addresses to the desktop). Whether the desktop has a
// browser is read from its desktop entries off the GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QTextBrowser;

namespace TrovGui {

class CHelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit CHelpWindow(QWidget* parent = nullptr);
    // Shows a page of the guide (a file path) and brings the window to the front.
    void ShowPage(const QString& file);
    QTextBrowser* Browser() const { return m_browser; }

private:
    QTextBrowser* m_browser = nullptr;
};

// The folder of the guide's pages, and a page's file in it.
QString HelpFolder();
QString HelpPage(const QString& page = QStringLiteral("index.html"));

// Opens a page of the guide (see above). A missing guide is said in a message box.
void OpenHelp(QWidget* parent, const QString& page = QStringLiteral("index.html"));

// The help window when one is open (null otherwise).
CHelpWindow* OpenHelpWindow();

// Tests: replaces the check whether the desktop has a web browser (null: the desktop's
// entries for text/html) and how the browser is asked to open a file URL (null:
// QDesktopServices).
void SetHelpBrowserHooks(std::function<bool()> hasBrowser,
                         std::function<bool(const QString& url)> openInBrowser);

}  // namespace TrovGui
