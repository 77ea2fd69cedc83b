// CDesktopApps: finding the desktop's applications for a MIME type, and starting one of them
// on a file without a shell (see DesktopApps.h).
#include "app/gui/DesktopApps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

#include "app/gui/GuiText.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

// Text ids for UiText. kTextCannotStart gets its %s replaced by the program as written, in
// StartDetached; kTextBadCommand is the error for any command line that Tokenize or ExpandExec
// rejects.
constexpr uint32_t kTextCannotStart = 10936;  // "%s" could not be started
constexpr uint32_t kTextBadCommand = 10937;   // the command line is not valid

const QString kDesktopGroup = QStringLiteral("Desktop Entry");
// Subfolders of an applications folder are walked at most this many levels deep, which keeps the
// walk bounded.
constexpr int kMaxFolderDepth = 8;

using KeyFile = QHash<QString, QHash<QString, QString>>;

// A key file (desktop entry, mimeapps.list, mimeinfo.cache): groups of key=value lines, the
// raw values. The first occurrence of a group or key wins; comments and blank lines are
// skipped.
bool ReadKeyFile(const QString& path, KeyFile* out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Lines are split on '\n' and a trailing '\r' is cut below, so both kinds of line ending read
    // the same.
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    QString group;
    QSet<QString> doneGroups;
    bool skipGroup = false;
    for (QString line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith('#'))
            continue;
        // A repeated group header sets skipGroup, so every key under the second copy of the group
        // is ignored.
        if (t.startsWith('[') && t.endsWith(']')) {
            group = t.mid(1, t.size() - 2);
            skipGroup = doneGroups.contains(group);
            doneGroups.insert(group);
            continue;
        }
        // Lines without '=', lines that start with '=', and anything before the first group header
        // are skipped. Example: "Name[de] = Text" gives the key "Name[de]" and the value "Text".
        // Values stay raw; readers apply Unescape themselves.
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0 || group.isEmpty() || skipGroup)
            continue;
        const QString key = line.left(eq).trimmed();
        QHash<QString, QString>& values = (*out)[group];
        // A repeated key keeps its first value.
        if (!values.contains(key))
            values.insert(key, line.mid(eq + 1).trimmed());
    }
    return true;
}

// The general escapes of string values: \s \n \t \r \\. Any other backslash pair stays as it
// is, for the Exec quoting rules to read.
QString Unescape(const QString& raw) {
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // A lone trailing backslash is copied as it is. Example: "a\sb" becomes "a b", while a
        // backslash before a quote stays two characters for Tokenize to read.
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            out += raw[i];
            continue;
        }
        const QChar next = raw[++i];
        if (next == 's')
            out += ' ';
        else if (next == 'n')
            out += '\n';
        else if (next == 't')
            out += '\t';
        else if (next == 'r')
            out += '\r';
        else if (next == '\\')
            out += '\\';
        else {
            out += '\\';
            out += next;
        }
    }
    return out;
}

// Example: "a.desktop; b.desktop;" gives the two ids; empty parts and the spaces around each part
// are dropped.
QStringList SplitList(const QString& value) {
    QStringList out;
    for (const QString& part : value.split(';')) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

bool IsTrue(const QString& value) {
    // Only the exact strings "true" and "1" count; "True" or "yes" are false.
    return value == "true" || value == "1";
}

// Example: "/opt/share:rel:/usr/share/" gives "/opt/share" and "/usr/share". An unset variable, or
// one with no absolute entry, gives the fallback.
QStringList AbsolutePaths(const QByteArray& envValue, const QStringList& fallback) {
    QStringList out;
    for (const QString& p : QString::fromLocal8Bit(envValue).split(':', Qt::SkipEmptyParts)) {
        // Relative paths in these variables are invalid and ignored.
        if (QDir::isAbsolutePath(p))
            out << QDir::cleanPath(p);
    }
    return out.isEmpty() ? fallback : out;
}

QString AbsoluteOr(const QByteArray& envValue, const QString& fallback) {
    const QString p = QString::fromLocal8Bit(envValue);
    // An unset, empty or relative value gives the fallback, cleaned the same way.
    return QDir::isAbsolutePath(p) ? QDir::cleanPath(p) : QDir::cleanPath(fallback);
}

// Keeps the existing order of list and appends the unseen items of more in their own order.
void AppendUnique(QStringList* list, const QStringList& more) {
    for (const QString& s : more)
        if (!list->contains(s))
            list->append(s);
}

// One piece of an Exec word: literal text, or a field code (its letter).
struct Piece {
    // A literal piece has a null code; a field-code piece has empty text and holds the code's
    // letter.
    QString text;
    QChar code;
};
using Word = QList<Piece>;

// Splits a command line into words by the Exec quoting rules. With codes, a '%' outside
// quotes starts a field code (a piece of its own; "%%" is a literal percent everywhere),
// and one inside quotes other than "%%" is an error.
bool Tokenize(const QString& line, bool codes, QList<Word>* words, QString* reason) {
    words->clear();
    Word word;
    bool inWord = false;
    // addText opens a new literal piece when the word is empty or ends in a code, so "--x=%fy"
    // gives the pieces "--x=", code f and "y".
    auto addText = [&](QChar c) {
        if (word.isEmpty() || !word.last().code.isNull())
            word.append(Piece{});
        word.last().text += c;
        inWord = true;
    };
    auto endWord = [&] {
        if (inWord)
            words->append(word);
        word.clear();
        inWord = false;
    };
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            endWord();
        } else if (c == '"') {
            // Setting inWord for any quote means a quoted empty string "" still yields an empty
            // word.
            inWord = true;
            bool closed = false;
            for (++i; i < n; ++i) {
                const QChar q = line[i];
                if (q == '"') {
                    closed = true;
                    break;
                }
                // Inside double quotes a backslash escapes only ", `, $ and \; before any other
                // character it is kept literally.
                if (q == '\\' && i + 1 < n &&
                    (line[i + 1] == '"' || line[i + 1] == '`' || line[i + 1] == '$' ||
                     line[i + 1] == '\\')) {
                    addText(line[++i]);
                } else if (codes && q == '%') {
                    if (i + 1 < n && line[i + 1] == '%') {
                        addText('%');
                        ++i;
                    } else {
                        *reason = "field code inside quotes";
                        return false;
                    }
                } else {
                    addText(q);
                }
            }
            if (!closed) {
                *reason = "unterminated double quote";
                return false;
            }
        } else if (c == '\'') {
            // Single quotes take everything up to the next ' verbatim, with no escapes. With codes
            // set, any '%' inside is an error, "%%" included.
            inWord = true;
            const qsizetype close = line.indexOf('\'', i + 1);
            if (close < 0) {
                *reason = "unterminated single quote";
                return false;
            }
            const QString quoted = line.mid(i + 1, close - i - 1);
            if (codes && quoted.contains('%')) {
                *reason = "field code inside quotes";
                return false;
            }
            for (QChar q : quoted)
                addText(q);
            i = close;
        } else if (c == '\\') {
            if (i + 1 >= n) {
                *reason = "backslash at the end";
                return false;
            }
            addText(line[++i]);
        } else if (codes && c == '%') {
            if (i + 1 >= n) {
                *reason = "lone percent sign at the end";
                return false;
            }
            // "%%" becomes a literal percent. Any other character becomes a code piece, and
            // ExpandExec decides later whether it is allowed.
            const QChar code = line[++i];
            if (code == '%') {
                addText('%');
            } else {
                word.append(Piece{QString(), code});
                inWord = true;
            }
        } else {
            addText(c);
        }
    }
    // Flushes the last word. Example: app --x=%f "a b" gives the words [app], [--x=, code f] and
    // [a b].
    endWord();
    // A line of nothing but whitespace gives no words and is an error.
    if (words->isEmpty()) {
        *reason = "empty command line";
        return false;
    }
    return true;
}

}  // namespace

CDesktopApps::Folders CDesktopApps::FoldersFromEnvironment() {
    // Data and config folders list the user's own folder first and the system ones after, which is
    // the precedence order Load relies on. Example: XDG_CURRENT_DESKTOP "A:B" gives the desktops
    // "a" and "b".
    const QString home = QDir::homePath();
    Folders f;
    f.dataDirs << AbsoluteOr(qgetenv("XDG_DATA_HOME"), home + "/.local/share");
    AppendUnique(&f.dataDirs,
                 AbsolutePaths(qgetenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"}));
    f.configDirs << AbsoluteOr(qgetenv("XDG_CONFIG_HOME"), home + "/.config");
    AppendUnique(&f.configDirs, AbsolutePaths(qgetenv("XDG_CONFIG_DIRS"), {"/etc/xdg"}));
    for (const QString& d :
         QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(':', Qt::SkipEmptyParts))
        f.desktops << d.toLower();
    f.locale = QLocale::system().name();
    return f;
}

void CDesktopApps::Load() {
    // Everything is rebuilt from scratch, so Load can be called again after m_folders changes.
    m_entries.clear();
    m_appDirs.clear();
    m_assocFiles.clear();

    // seen is shared by all data folders, so an id found in an earlier folder hides the same id in
    // every later one.
    QSet<QString> seen;
    for (const QString& data : m_folders.dataDirs) {
        AppDir dir;
        dir.path = data + "/applications";
        ReadAppDir(dir.path, dir.path, QString(), &dir, &seen, 0);
        // The ids are sorted so that the per-folder scan in AssociatedIds runs in a fixed order.
        std::sort(dir.ids.begin(), dir.ids.end());
        KeyFile cache;
        // The cache's "MIME Cache" group maps each MIME type to ids, in the cache's order; a
        // folder without a cache simply has none.
        if (ReadKeyFile(dir.path + "/mimeinfo.cache", &cache)) {
            const auto& group = cache.value("MIME Cache");
            for (auto it = group.begin(); it != group.end(); ++it)
                dir.cache.insert(it.key(), SplitList(it.value()));
        }
        m_appDirs.push_back(std::move(dir));
    }

    // Each file that can be read becomes one AssocFile. The order of m_assocFiles is the
    // precedence order, and AssociatedIds and DefaultIdFor walk it from first to last.
    auto addAssoc = [this](const QString& path, bool desktopSpecific) {
        KeyFile kf;
        if (!ReadKeyFile(path, &kf))
            return;
        AssocFile a;
        a.desktopSpecific = desktopSpecific;
        auto read = [&kf](const QString& group, QHash<QString, QStringList>* into) {
            const auto& g = kf.value(group);
            for (auto it = g.begin(); it != g.end(); ++it)
                into->insert(it.key(), SplitList(it.value()));
        };
        read("Default Applications", &a.defaults);
        // Added and removed associations belong only in the plain mimeapps.list files.
        if (!desktopSpecific) {
            read("Added Associations", &a.added);
            read("Removed Associations", &a.removed);
        }
        m_assocFiles.push_back(std::move(a));
    };
    QStringList listDirs = m_folders.configDirs;
    for (const QString& data : m_folders.dataDirs)
        listDirs << data + "/applications";
    // For each folder in turn (the config folders, then each data folder's applications), the
    // desktop-specific lists in desktops order come before the plain mimeapps.list. Files that do
    // not exist fail in ReadKeyFile and add nothing.
    for (const QString& dir : listDirs) {
        for (const QString& desktop : m_folders.desktops)
            addAssoc(dir + "/" + desktop + "-mimeapps.list", true);
        addAssoc(dir + "/mimeapps.list", false);
    }
}

void CDesktopApps::ReadAppDir(const QString& root, const QString& dir, const QString& prefix,
                              AppDir* appDir, QSet<QString>* seen, int depth) {
    // Name sorting makes the walk, and with it the first-wins choice of ids, the same on every
    // run.
    const QFileInfoList items =
        QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : items) {
        if (fi.isDir()) {
            // Symbolic links to folders are not followed, so a loop cannot trap the walk.
            if (!fi.isSymLink() && depth < kMaxFolderDepth)
                ReadAppDir(root, fi.filePath(), prefix + fi.fileName() + "-", appDir, seen,
                           depth + 1);
            continue;
        }
        if (!fi.fileName().endsWith(".desktop"))
            continue;
        // Example: applications/sub/foo.desktop gets the id "sub-foo.desktop"; each deeper level
        // adds its folder name to the prefix.
        const QString id = prefix + fi.fileName();
        // The first folder (in precedence order) that has an id decides it, also when that
        // entry is hidden or unusable: it hides the ones below.
        if (seen->contains(id))
            continue;
        seen->insert(id);
        // Only usable entries enter m_entries and ids, but a rejected one has already claimed its
        // id in seen.
        if (auto entry = ReadEntry(fi.filePath(), id)) {
            m_entries.insert(id, *entry);
            appDir->ids << id;
        }
    }
}

std::optional<CDesktopApps::Entry> CDesktopApps::ReadEntry(const QString& file,
                                                           const QString& id) const {
    KeyFile kf;
    // A file without a [Desktop Entry] group, of any Type other than Application, or marked Hidden
    // is rejected.
    if (!ReadKeyFile(file, &kf) || !kf.contains(kDesktopGroup))
        return std::nullopt;
    const QHash<QString, QString>& g = kf[kDesktopGroup];
    if (g.value("Type") != "Application" || IsTrue(g.value("Hidden")))
        return std::nullopt;
    Entry e;
    e.id = id;
    e.path = file;
    e.exec = Unescape(g.value("Exec"));
    // An Exec that is empty or only whitespace makes the entry unusable.
    if (e.exec.trimmed().isEmpty())
        return std::nullopt;
    const QString tryExec = Unescape(g.value("TryExec"));
    if (!tryExec.isEmpty()) {
        const QFileInfo fi(tryExec);
        // An absolute TryExec must be an executable file; a bare name is looked up on PATH. If it
        // is not found, the entry is dropped.
        const bool found = QDir::isAbsolutePath(tryExec)
                               ? fi.isFile() && fi.isExecutable()
                               : !QStandardPaths::findExecutable(tryExec).isEmpty();
        if (!found)
            return std::nullopt;
    }
    // Name[lang_COUNTRY], then Name[lang], then Name.
    const QString locale = m_folders.locale;
    // Example: locale "de_DE" tries Name[de_DE], then Name[de], then Name. With an empty locale
    // the loop takes nothing, and the fallback below reads Name.
    const QString lang = locale.section('_', 0, 0);
    QString name;
    for (const QString& key : {"Name[" + locale + "]", "Name[" + lang + "]", QString("Name")}) {
        if (!locale.isEmpty() && g.contains(key)) {
            name = g.value(key);
            break;
        }
    }
    if (name.isEmpty())
        name = g.value("Name");
    e.name = Unescape(name);
    // With no name at all, the id without its 8-character ".desktop" suffix is shown, so
    // "foo.desktop" becomes "foo".
    if (e.name.isEmpty())
        e.name = id.chopped(8);
    e.icon = Unescape(g.value("Icon"));
    e.workingDir = Unescape(g.value("Path"));
    e.mimeTypes = SplitList(g.value("MimeType"));
    e.noDisplay = IsTrue(g.value("NoDisplay"));
    e.terminal = IsTrue(g.value("Terminal"));
    return e;
}

QStringList CDesktopApps::AssociatedIds(const QString& mimeType) const {
    QStringList out;
    QSet<QString> removed;
    // add keeps only ids that have an entry, have not been removed and are not yet listed, so the
    // first place an id appears fixes its rank.
    auto add = [&](const QString& id) {
        if (m_entries.contains(id) && !removed.contains(id) && !out.contains(id))
            out << id;
    };
    // Within each file its defaults come first, then its added ids. Its removals are recorded
    // afterwards, so they affect later files and the folder scan below, not ids this file has
    // already listed.
    for (const AssocFile& f : m_assocFiles) {
        for (const QString& id : f.defaults.value(mimeType))
            add(id);
        for (const QString& id : f.added.value(mimeType))
            add(id);
        for (const QString& id : f.removed.value(mimeType))
            removed.insert(id);
    }
    // Then what the entries themselves list, folder by folder: the cache's order first, then
    // entries the cache does not know yet.
    for (const AppDir& dir : m_appDirs) {
        for (const QString& id : dir.cache.value(mimeType))
            add(id);
        // Entries whose own MimeType lists the type but which the cache does not mention are still
        // added, after the cache's ids.
        for (const QString& id : dir.ids)
            if (m_entries.value(id).mimeTypes.contains(mimeType))
                add(id);
    }
    return out;
}

QString CDesktopApps::DefaultIdFor(const QString& mimeType) const {
    QSet<QString> removed;
    // The first file naming a default that is installed and not removed by an earlier file wins;
    // if no file names one, the result is empty.
    for (const AssocFile& f : m_assocFiles) {
        for (const QString& id : f.defaults.value(mimeType))
            if (m_entries.contains(id) && !removed.contains(id))
                return id;
        for (const QString& id : f.removed.value(mimeType))
            removed.insert(id);
    }
    return QString();
}

QStringList CDesktopApps::ParentTypes(const QString& mimeType) {
    QStringList out;
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    if (!type.isValid())
        return out;
    // application/octet-stream and the type itself are skipped; an unknown type gives no parents.
    for (const QString& parent : type.allAncestors())
        if (parent != "application/octet-stream" && parent != mimeType)
            out << parent;
    return out;
}

// The default comes first, then the type's own associations, then each parent's, without repeats.
// Every id was checked against m_entries, so value() finds each one.
QList<CDesktopApps::Entry> CDesktopApps::AppsFor(const QString& mimeType) const {
    QStringList ids;
    if (auto def = DefaultFor(mimeType))
        ids << def->id;
    AppendUnique(&ids, AssociatedIds(mimeType));
    for (const QString& parent : ParentTypes(mimeType))
        AppendUnique(&ids, AssociatedIds(parent));
    QList<Entry> out;
    for (const QString& id : ids)
        out << m_entries.value(id);
    return out;
}

// The type's own defaults are tried first, then each parent's in ancestor order. Only if none is
// set does the first associated id of the type or its parents become the default.
std::optional<CDesktopApps::Entry> CDesktopApps::DefaultFor(const QString& mimeType) const {
    QString id = DefaultIdFor(mimeType);
    const QStringList parents = ParentTypes(mimeType);
    for (qsizetype i = 0; id.isEmpty() && i < parents.size(); ++i)
        id = DefaultIdFor(parents[i]);
    if (id.isEmpty()) {
        // No default set: the most preferred associated application.
        QStringList assoc = AssociatedIds(mimeType);
        for (const QString& parent : parents)
            AppendUnique(&assoc, AssociatedIds(parent));
        if (!assoc.isEmpty())
            id = assoc.first();
    }
    if (id.isEmpty())
        return std::nullopt;
    return m_entries.value(id);
}

QList<CDesktopApps::Entry> CDesktopApps::AllApps() const {
    QList<Entry> out;
    for (const Entry& e : m_entries)
        if (!e.noDisplay)
            out << e;
    // NoDisplay entries are left out; ties on the case-insensitive name are broken by id, so the
    // order is stable.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        const int c = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.id < b.id;
    });
    return out;
}

std::optional<CDesktopApps::Entry> CDesktopApps::Find(const QString& id) const {
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return std::nullopt;
    return *it;
}

QString CDesktopApps::MimeTypeOfFile(const QString& filePath) {
    const QString name = QMimeDatabase().mimeTypeForFile(filePath).name();
    // A file whose type cannot be named is treated as generic binary data.
    return name.isEmpty() ? QStringLiteral("application/octet-stream") : name;
}

bool CDesktopApps::ExpandExec(const Entry& app, const QString& filePath, QStringList* argv,
                              QString* error) {
    argv->clear();
    QList<Word> words;
    QString reason;
    // Logs the reason, gives the caller the catalogue text, and clears argv so a partial argument
    // list is never returned.
    auto fail = [&](const QString& why) {
        TROV_LOG_ERROR("invalid Exec line of %s (%s): %s", qUtf8Printable(app.id),
                       qUtf8Printable(why), qUtf8Printable(app.exec));
        if (error)
            *error = UiText(kTextBadCommand);
        argv->clear();
        return false;
    };
    if (!Tokenize(app.exec, true, &words, &reason))
        return fail(reason);

    const QString path = QFileInfo(filePath).absoluteFilePath();
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    int fileCodes = 0;
    for (qsizetype w = 0; w < words.size(); ++w) {
        const Word& word = words[w];
        // A word that is one field code alone may expand to several arguments or none.
        if (word.size() == 1 && !word[0].code.isNull()) {
            const QChar code = word[0].code;
            if (w == 0)
                return fail("field code as the program");
            switch (code.toLatin1()) {
                case 'f':
                case 'F':
                    ++fileCodes;
                    *argv << path;
                    continue;
                case 'u':
                case 'U':
                    ++fileCodes;
                    *argv << url;
                    continue;
                case 'i':
                    if (!app.icon.isEmpty())
                        *argv << "--icon" << app.icon;
                    continue;
                case 'c':
                    *argv << app.name;
                    continue;
                case 'k':
                    if (!app.path.isEmpty())
                        *argv << app.path;
                    continue;
                case 'd':
                case 'D':
                case 'n':
                case 'N':
                case 'v':
                case 'm':
                    continue;  // deprecated: dropped
                default:
                    return fail(QString("unknown field code %%1").arg(code));
            }
        }
        // Inside a mixed word only f, u, c, k and the dropped deprecated codes are allowed; F, U,
        // i and unknown codes fail here.
        QString text;
        for (const Piece& piece : word) {
            if (piece.code.isNull()) {
                text += piece.text;
                continue;
            }
            if (w == 0)
                return fail("field code in the program name");
            switch (piece.code.toLatin1()) {
                case 'f':
                    ++fileCodes;
                    text += path;
                    break;
                case 'u':
                    ++fileCodes;
                    text += url;
                    break;
                case 'c':
                    text += app.name;
                    break;
                case 'k':
                    text += app.path;
                    break;
                case 'd':
                case 'D':
                case 'n':
                case 'N':
                case 'v':
                case 'm':
                    break;
                default:
                    return fail(QString("field code %%1 inside a word").arg(piece.code));
            }
        }
        *argv << text;
    }
    if (fileCodes > 1)
        return fail("more than one file field code");
    // An entry that names no file code still gets the file, as the file managers do.
    if (fileCodes == 0)
        *argv << path;
    // The first word can still be empty, for example a quoted "".
    if (argv->first().isEmpty())
        return fail("empty program name");
    return true;
}

bool CDesktopApps::SplitCommandLine(const QString& line, QStringList* argv, QString* error) {
    argv->clear();
    QList<Word> words;
    QString reason;
    // Codes are off here, so '%' is an ordinary character while the same quoting rules apply; each
    // word's pieces are joined into one argument.
    if (!Tokenize(line, false, &words, &reason)) {
        TROV_LOG_ERROR("invalid command line (%s): %s", qUtf8Printable(reason),
                       qUtf8Printable(line));
        if (error)
            *error = UiText(kTextBadCommand);
        return false;
    }
    for (const Word& word : words) {
        QString text;
        for (const Piece& piece : word)
            text += piece.text;
        *argv << text;
    }
    return true;
}

bool CDesktopApps::Launch(const Entry& app, const QString& filePath, QString* error) {
    QStringList argv;
    if (!ExpandExec(app, filePath, &argv, error))
        return false;
    // The terminal program is resolved in StartDetached like any other program and runs the
    // expanded arguments after -e.
    if (app.terminal)
        argv = QStringList{"x-terminal-emulator", "-e"} + argv;
    return StartDetached(argv, app.workingDir, error);
}

bool CDesktopApps::StartDetached(const QStringList& argv, const QString& workingDir,
                                 QString* error) {
    // An empty argv or an empty program fails before anything is looked up.
    if (argv.isEmpty() || argv.first().isEmpty()) {
        if (error)
            *error = UiText(kTextBadCommand);
        return false;
    }
    const QString& program = argv.first();
    // A program containing '/' is taken relative to the current folder; a bare name is searched on
    // PATH. An empty result, or one that is not an executable file, is refused. No shell is
    // involved, so each argument reaches the program unchanged.
    const QString resolved = program.contains('/') ? QFileInfo(program).absoluteFilePath()
                                                   : QStandardPaths::findExecutable(program);
    const QFileInfo fi(resolved);
    qint64 pid = 0;
    if (resolved.isEmpty() || !fi.isFile() || !fi.isExecutable() ||
        !QProcess::startDetached(resolved, argv.mid(1), workingDir, &pid)) {
        TROV_LOG_ERROR("could not start %s", qUtf8Printable(program));
        if (error) {
            // The %s receives the program as written, not the resolved path.
            QString text = UiText(kTextCannotStart);
            *error = text.replace("%s", program);
        }
        return false;
    }
    TROV_LOG_INFO("started %s (pid %lld)", qUtf8Printable(resolved), static_cast<long long>(pid));
    return true;
}

}  // namespace TrovGui
