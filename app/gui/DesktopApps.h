// CDesktopApps: the applications of the Linux desktop that can open a file, found the way the
// desktop's own file managers find them: the *.desktop entries under every applications
// folder of the XDG data directories, their mimeinfo.cache files, and the mimeapps.list files
// (default applications, added and removed associations) of the XDG config and data
// directories. It also turns an entry's Exec line into an argument vector for one file and
// starts it, never through a shell: a file name is always one argument and cannot change the
// command. Qt Core only, so it runs and is tested without windows.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace TrovGui {

class CDesktopApps {
public:
    // One installed application (the entry of highest precedence for its desktop-file id).
    struct Entry {
        QString id;    // desktop-file id: path below applications/, '/' turned into '-'
        QString path;  // the .desktop file
        QString name;  // Name, localised for the current locale where the entry has it
        QString exec;  // Exec, with the general string escapes already resolved
        QString icon;
        QString workingDir;  // Path
        QStringList mimeTypes;
        bool noDisplay = false;
        bool terminal = false;
    };

    // The folders searched, in precedence order (highest first).
    struct Folders {
        QStringList dataDirs;    // $XDG_DATA_HOME, then each of $XDG_DATA_DIRS
        QStringList configDirs;  // $XDG_CONFIG_HOME, then each of $XDG_CONFIG_DIRS
        QStringList desktops;    // $XDG_CURRENT_DESKTOP, lower case
        QString locale;          // "de_DE" style, for Name[..]
    };

    // The folders the environment names now (the XDG base-directory defaults where unset).
    static Folders FoldersFromEnvironment();

    CDesktopApps() = default;
    explicit CDesktopApps(Folders folders) : m_folders(std::move(folders)) {}

    // Reads every entry and association file (disk work: call it off the GUI thread where
    // that matters). Missing or unreadable files are skipped.
    void Load();

    // The applications for a MIME type: the default first, then the associations of the
    // mimeapps.list files, then the other installed applications that list the type (its
    // parent types after it); each once, removed associations left out.
    QList<Entry> AppsFor(const QString& mimeType) const;
    // The default application for a MIME type, if any is installed.
    std::optional<Entry> DefaultFor(const QString& mimeType) const;
    // Every installed application that asks to be shown, by name.
    QList<Entry> AllApps() const;
    std::optional<Entry> Find(const QString& id) const;

    // The MIME type of a local file (by name and content).
    static QString MimeTypeOfFile(const QString& filePath);

    // Exec line -> argument vector for one local file (absolute path). Field codes %f %F
    // expand to the path, %u %U to its file:// URL, each as one argument of its own; %i gives
    // "--icon" and the icon, %c the name, %k the entry's file; deprecated codes are dropped;
    // "%%" is a percent sign. Quoting as the Exec key defines it (double quotes with \" \`
    // \$ \\ inside; single quotes and a backslash outside quotes as in the shell). A line
    // without a file code gets the file appended. An empty line, an open quote, an unknown
    // code, a code inside quotes or in the program name, or more than one file code is an
    // error (false, with the reason in *error).
    static bool ExpandExec(const Entry& app, const QString& filePath, QStringList* argv,
                           QString* error);
    // A command line the user typed, split with the same quoting rules (no field codes).
    static bool SplitCommandLine(const QString& line, QStringList* argv, QString* error);

    // Starts the application on the file, detached. An entry with Terminal=true runs in
    // x-terminal-emulator. Errors are catalogue texts ready to show.
    static bool Launch(const Entry& app, const QString& filePath, QString* error);
    // Starts argv[0] (looked up on PATH) with the rest as arguments, detached.
    static bool StartDetached(const QStringList& argv, const QString& workingDir, QString* error);

private:
    struct AssocFile {
        bool desktopSpecific = false;
        QHash<QString, QStringList> defaults, added, removed;
    };
    struct AppDir {
        QString path;
        QStringList ids;                    // entries found in this folder, sorted
        QHash<QString, QStringList> cache;  // mimeinfo.cache
    };

    void ReadAppDir(const QString& root, const QString& dir, const QString& prefix, AppDir* appDir,
                    QSet<QString>* seen, int depth);
    std::optional<Entry> ReadEntry(const QString& file, const QString& id) const;
    QStringList AssociatedIds(const QString& mimeType) const;
    QString DefaultIdFor(const QString& mimeType) const;
    static QStringList ParentTypes(const QString& mimeType);

    Folders m_folders;
    QHash<QString, Entry> m_entries;
    std::vector<AppDir> m_appDirs;
    std::vector<AssocFile> m_assocFiles;
};

}  // namespace TrovGui
