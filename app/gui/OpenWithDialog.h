// COpenWithDialog: "Open with" for a local file: the applications recommended for the file's
// type and every other application of the desktop (icon and name), plus a command line of
// the user's own; OK starts the chosen one on the file. The application lists are read off
// the GUI thread and fill in when ready. OpenWithDefault opens a file with the desktop's
// default application for its type.
#pragma once

#include <QDialog>
#include <QString>

#include "app/gui/DesktopApps.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace TrovGui {

class COpenWithDialog : public QDialog {
    Q_OBJECT
public:
    COpenWithDialog(const QString& filePath, QWidget* parent);

    // Starts the chosen application (the command line when one is typed, else the selected
    // entry of the list) on the file. False with a text to show when nothing is chosen or
    // the program cannot start.
    bool Launch(QString* error);

    // True once the application lists are shown.
    bool IsLoaded() const { return m_loaded; }

    // Opens the file with the default application of its type, found in the desktop's
    // associations; without one, the desktop's own opener (xdg-open) is asked.
    static bool OpenWithDefault(const QString& filePath, QString* error);

    // The role of a list item that holds the desktop-file id (empty for the headings).
    static constexpr int kIdRole = Qt::UserRole + 1;

signals:
    void Loaded();

public slots:
    void accept() override;

private:
    void Fill(const CDesktopApps& apps);
    void AddHeading(const QString& text);
    void UpdateOk();

    QString m_filePath;
    QString m_mimeType;
    CDesktopApps m_apps;
    bool m_loaded = false;
    QListWidget* m_list = nullptr;
    QLineEdit* m_command = nullptr;
    QPushButton* m_ok = nullptr;
};

}  // namespace TrovGui
