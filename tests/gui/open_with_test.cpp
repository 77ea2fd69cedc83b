// "Open with" on Linux: the applications for a MIME type as the desktop's entry and
// association files give them (in a private XDG tree), the Exec line turned into an argument
// vector, a real detached launch with a hostile file name, and the dialog.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/gui/DesktopApps.h"
#include "app/gui/OpenWithDialog.h"
#include "tests/gui/support/GuiWait.h"

using TrovGui::CDesktopApps;
using TrovGui::COpenWithDialog;

namespace {

const char* const kEnvNames[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                                 "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"};

// The name no file name may turn into a command: quotes, ';', '$(...)', a backtick, a
// newline and a leading '-'.
const QString kHostileName =
    QStringLiteral("-rf $(touch PWNED) \"q\" 'a'; touch PWNED2 `id`\nx %f.txt");

QStringList Ids(const QList<CDesktopApps::Entry>& entries) {
    QStringList ids;
    for (const auto& e : entries)
        ids << e.id;
    return ids;
}

// A private XDG tree: the user's data and config folders, two system data folders and one
// system config folder, with the environment pointing at them for the test's length.
class OpenWithTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        for (const char* name : kEnvNames) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        }
        m_root = m_tmp.path();
        qputenv("XDG_DATA_HOME", Dir("home/share").toUtf8());
        qputenv("XDG_DATA_DIRS", (Dir("sys1") + ":relative/ignored:" + Dir("sys2")).toUtf8());
        qputenv("XDG_CONFIG_HOME", Dir("home/config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", Dir("etc").toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
        // File types still come from the system's MIME database.
        QFile::link("/usr/share/mime", Dir("sys2") + "/mime");

        // The recording program: writes its arguments, NUL-separated, next to itself.
        m_script = Dir("bin dir") + "/record.sh";
        Write(m_script,
              "#!/bin/sh\nout=\"$(dirname \"$0\")/argv.out\"\n: > \"$out.tmp\"\n"
              "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.tmp\"; done\n"
              "mv \"$out.tmp\" \"$out\"\n");
        QFile::setPermissions(m_script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QString home = "home/share/applications/";
        Write(home + "editor.desktop",
              Entry("Editor", "editor %f", "text/plain;") + "Name[de]=Bearbeiter\n");
        // Hides the system's viewer: a Hidden entry counts as deleted.
        Write(home + "viewer.desktop",
              Entry("Viewer", "viewer %f", "text/plain;") + "Hidden=true\n");
        Write(home + "recorder.desktop",
              Entry("Recorder", "\"" + m_script + "\" --file %f", "image/png;") +
                  "Path=" + Dir("work") + "\n");

        const QString sys1 = "sys1/applications/";
        Write(sys1 + "viewer.desktop", Entry("Viewer", "viewer %f", "text/plain;"));
        Write(sys1 + "notes.desktop",
              Entry("Notes", "notes %U", "text/plain;") + "NoDisplay=true\n");
        Write(sys1 + "sub/tool.desktop", Entry("Tool", "tool %f", "image/png;"));
        Write(sys1 + "cached.desktop", Entry("Cached", "cached %f", ""));
        Write(sys1 + "removed.desktop", Entry("Removed", "removed %f", "text/plain;"));
        Write(sys1 + "missing.desktop",
              Entry("Missing", "missing %f", "text/plain;") + "TryExec=/nonexistent/prog\n");
        Write(sys1 + "link.desktop",
              "[Desktop Entry]\nType=Link\nName=Link\nURL=file:///\nMimeType=text/plain;\n");
        Write(sys1 + "escapes.desktop", Entry("Escapes", R"(prog "a\\\\b" \s%f)", ""));
        Write(sys1 + "mimeinfo.cache", "[MIME Cache]\ntext/plain=cached.desktop;gone.desktop;\n");

        const QString sys2 = "sys2/applications/";
        Write(sys2 + "alpha.desktop", Entry("Alpha", "alpha %f", "text/plain;"));
        Write(sys2 + "editor.desktop", Entry("Shadowed", "shadowed %f", "text/plain;"));

        Write("home/config/mimeapps.list",
              "[Default Applications]\ntext/plain=gone.desktop;alpha.desktop;\n"
              "image/png=recorder.desktop\n"
              "[Added Associations]\ntext/plain=sub-tool.desktop;\n"
              "[Removed Associations]\ntext/plain=removed.desktop;\n");
        Write("etc/mimeapps.list",
              "[Added Associations]\ntext/plain=removed.desktop;editor.desktop;\n");
    }

    void TearDown() override {
        for (const auto& s : m_saved) {
            if (s.wasSet)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

    QString Dir(const QString& rel) {
        const QString p = m_root + "/" + rel;
        QDir().mkpath(p);
        return p;
    }
    void Write(const QString& rel, const QString& text) {
        const QString p = QDir::isAbsolutePath(rel) ? rel : m_root + "/" + rel;
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << p.toStdString();
        f.write(text.toUtf8());
    }
    static QString Entry(const QString& name, const QString& exec, const QString& mime) {
        return "# test entry\n[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
               "\nIcon=text-x-generic\nMimeType=" + mime + "\n";
    }
    CDesktopApps Loaded() {
        CDesktopApps apps(CDesktopApps::FoldersFromEnvironment());
        apps.Load();
        return apps;
    }
    // A file with the hostile name in its own folder.
    QString HostileFile() {
        const QString p = Dir("files") + "/" + kHostileName;
        Write(p, "hello\n");
        return p;
    }
    // The arguments the recording program received (waits for it to write them).
    QStringList RecordedArgs() {
        const QString out = m_root + "/bin dir/argv.out";
        bool written = false;
        for (int i = 0; i < 1000 && !written; ++i) {
            written = QFile::exists(out);
            if (!written)
                QTest::qWait(10);
        }
        EXPECT_TRUE(written) << "the program was not started";
        QFile f(out);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList args;
        for (const QByteArray& a : f.readAll().split('\0'))
            args << QString::fromUtf8(a);
        QFile::remove(out);
        args.removeLast();  // after the last terminator
        return args;
    }
    void ExpectNoInjection() {
        for (const QString& dir : {m_root + "/work", m_root + "/files", QDir::currentPath()}) {
            EXPECT_FALSE(QFile::exists(dir + "/PWNED")) << dir.toStdString();
            EXPECT_FALSE(QFile::exists(dir + "/PWNED2")) << dir.toStdString();
        }
    }

    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QTemporaryDir m_tmp;
    QList<Saved> m_saved;
    QString m_root;
    QString m_script;
};

// The default first (the first installed one of the list), then the associations of the
// mimeapps.list files in precedence order, then what the entries and the caches list;
// removed, hidden, shadowed, TryExec-less and non-application entries stay out.
TEST_F(OpenWithTest, AppsForATypeInPreferenceOrder) {
    const CDesktopApps apps = Loaded();
    EXPECT_EQ(Ids(apps.AppsFor("text/plain")),
              (QStringList{"alpha.desktop", "sub-tool.desktop", "editor.desktop", "cached.desktop",
                           "notes.desktop"}));
    ASSERT_TRUE(apps.DefaultFor("text/plain"));
    EXPECT_EQ(apps.DefaultFor("text/plain")->id, "alpha.desktop");
    EXPECT_EQ(apps.DefaultFor("image/png")->id, "recorder.desktop");
    // The user's entry shadows the system's one of the same id.
    ASSERT_TRUE(apps.Find("editor.desktop"));
    EXPECT_EQ(apps.Find("editor.desktop")->exec, "editor %f");
    EXPECT_FALSE(apps.Find("viewer.desktop"));
    EXPECT_FALSE(apps.Find("missing.desktop"));
    EXPECT_FALSE(apps.Find("link.desktop"));

    // "All applications": installed and shown, by name; a removed association is still an
    // application, a NoDisplay one is not listed.
    const QStringList all = Ids(apps.AllApps());
    EXPECT_EQ(all,
              (QStringList{"alpha.desktop", "cached.desktop", "editor.desktop", "escapes.desktop",
                           "recorder.desktop", "removed.desktop", "sub-tool.desktop"}));
}

// A desktop-specific list sets the default ahead of the plain one, but cannot add
// associations; a removal in a higher list keeps a lower default out.
TEST_F(OpenWithTest, DesktopSpecificDefaultsAndRemovedDefaults) {
    qputenv("XDG_CURRENT_DESKTOP", "Test:Other");
    Write("home/config/test-mimeapps.list",
          "[Default Applications]\ntext/plain=editor.desktop;\n"
          "[Added Associations]\ntext/plain=escapes.desktop;\n");
    Write("etc/mimeapps.list",
          "[Default Applications]\nimage/png=tool.desktop;sub-tool.desktop;escapes.desktop\n"
          "[Removed Associations]\nimage/png=recorder.desktop;\n");
    Write("home/config/mimeapps.list", "[Removed Associations]\nimage/png=sub-tool.desktop;\n");
    const CDesktopApps apps = Loaded();
    EXPECT_EQ(apps.DefaultFor("text/plain")->id, "editor.desktop");
    EXPECT_FALSE(Ids(apps.AppsFor("text/plain")).contains("escapes.desktop"));
    // image/png: the first default is not installed and the higher list removed the second,
    // so the third is the default; the lower list's removal also takes the recorder out,
    // although its entry lists the type.
    ASSERT_TRUE(apps.DefaultFor("image/png"));
    EXPECT_EQ(apps.DefaultFor("image/png")->id, "escapes.desktop");
    EXPECT_EQ(Ids(apps.AppsFor("image/png")), QStringList{"escapes.desktop"});
}

TEST_F(OpenWithTest, NamesAreLocalisedAndValuesUnescaped) {
    CDesktopApps::Folders folders = CDesktopApps::FoldersFromEnvironment();
    folders.locale = "de_AT";
    CDesktopApps apps(folders);
    apps.Load();
    EXPECT_EQ(apps.Find("editor.desktop")->name, "Bearbeiter");
    // "\\\\" in the file is one backslash after both escape rules; "\s" is a space, which
    // (read before the quoting rules) separates arguments.
    QStringList argv;
    QString error;
    ASSERT_TRUE(CDesktopApps::ExpandExec(*apps.Find("escapes.desktop"), "/f", &argv, &error));
    EXPECT_EQ(argv, (QStringList{"prog", "a\\b", "/f"}));
}

// Exec lines and what they give for one file; nullopt marks a line that must be refused.
TEST(ExecExpansion, FieldCodesQuotingAndMalformedLines) {
    CDesktopApps::Entry app;
    app.id = "my.desktop";
    app.name = "My App";
    app.icon = "myicon";
    app.path = "/apps/my.desktop";
    const QString file = "/tmp/dir/a b.txt";
    const QString url = "file:///tmp/dir/a%20b.txt";
    struct Case {
        QString exec;
        std::optional<QStringList> argv;
    };
    const Case cases[] = {
        {"prog %f", QStringList{"prog", file}},
        {"prog %F", QStringList{"prog", file}},
        {"prog %u", QStringList{"prog", url}},
        {"prog %U", QStringList{"prog", url}},
        {"prog --open=%f", QStringList{"prog", "--open=" + file}},
        {"prog", QStringList{"prog", file}},
        {"  prog \t  %f  ", QStringList{"prog", file}},
        {"prog %i %c %k", QStringList{"prog", "--icon", "myicon", "My App", app.path, file}},
        {"prog %d %D %n %N %v %m %f", QStringList{"prog", file}},
        {"prog 100%% \"50%%\" %f", QStringList{"prog", "100%", "50%", file}},
        {R"("/opt/my app/run" "say \"hi\" \$HOME \\ \`x\` \n" %f)",
         QStringList{"/opt/my app/run", R"(say "hi" $HOME \ `x` \n)", file}},
        {R"(sh -c 'echo "$1"' sh %f)", QStringList{"sh", "-c", "echo \"$1\"", "sh", file}},
        {R"(prog a\ b "x"y %f)", QStringList{"prog", "a b", "xy", file}},
        {"prog \"\" %f", QStringList{"prog", "", file}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"prog \"open %f", std::nullopt},
        {"prog 'open", std::nullopt},
        {"prog %x", std::nullopt},
        {"prog \"%f\"", std::nullopt},
        {"sh -c \"cat %f\"", std::nullopt},
        {"sh -c 'cat %f'", std::nullopt},
        {"prog %f %u", std::nullopt},
        {"%f", std::nullopt},
        {"prog%f", std::nullopt},
        {"prog x%F", std::nullopt},
        {"prog %", std::nullopt},
        {"prog \\", std::nullopt},
    };
    for (const Case& c : cases) {
        app.exec = c.exec;
        QStringList argv{"stale"};
        QString error;
        const bool ok = CDesktopApps::ExpandExec(app, file, &argv, &error);
        if (c.argv) {
            EXPECT_TRUE(ok) << c.exec.toStdString();
            EXPECT_EQ(argv, *c.argv) << c.exec.toStdString();
        } else {
            EXPECT_FALSE(ok) << c.exec.toStdString();
            EXPECT_TRUE(argv.isEmpty()) << c.exec.toStdString();
            EXPECT_FALSE(error.isEmpty()) << c.exec.toStdString();
        }
    }

    // A hostile file name is one argument whatever it holds; a relative one becomes absolute,
    // so a leading '-' never reads as an option.
    app.exec = "prog %f";
    QStringList argv;
    ASSERT_TRUE(CDesktopApps::ExpandExec(app, kHostileName, &argv, nullptr));
    ASSERT_EQ(argv.size(), 2);
    EXPECT_EQ(argv[1], QDir::current().absoluteFilePath(kHostileName));

    // A typed command line: the same quoting, no field codes.
    QString error;
    ASSERT_TRUE(CDesktopApps::SplitCommandLine(R"("/opt/x y/run" --new %f)", &argv, &error));
    EXPECT_EQ(argv, (QStringList{"/opt/x y/run", "--new", "%f"}));
    EXPECT_FALSE(CDesktopApps::SplitCommandLine("prog \"open", &argv, &error));
    EXPECT_FALSE(CDesktopApps::SplitCommandLine("  ", &argv, &error));
}

// The recording program started through its entry: it receives the entry's argument and
// the hostile file name as exactly one argument more, and nothing in the name runs.
TEST_F(OpenWithTest, LaunchPassesTheFileAsOneArgument) {
    const CDesktopApps apps = Loaded();
    const QString file = HostileFile();
    QString error;
    ASSERT_TRUE(CDesktopApps::Launch(*apps.Find("recorder.desktop"), file, &error))
        << error.toStdString();
    EXPECT_EQ(RecordedArgs(), (QStringList{"--file", file}));

    // The default application of the file's type, found through the associations.
    const QString png = Dir("files") + "/" + "picture $(touch PWNED).png";
    Write(png, "not really a picture");
    ASSERT_TRUE(COpenWithDialog::OpenWithDefault(png, &error)) << error.toStdString();
    EXPECT_EQ(RecordedArgs(), (QStringList{"--file", png}));
    ExpectNoInjection();

    // A program that is not there is an error value naming it.
    CDesktopApps::Entry missing = *apps.Find("alpha.desktop");
    EXPECT_FALSE(CDesktopApps::Launch(missing, file, &error));
    EXPECT_TRUE(error.contains("alpha")) << error.toStdString();
}

// The dialog lists the recommended applications, then the others, and starts the chosen
// one; a typed command gets the file as its own last argument.
TEST_F(OpenWithTest, DialogListsAndLaunchesTheChosenApplication) {
    const QString file = HostileFile();
    // The file's type comes from its contents and name: make it plain text.
    const QString text = Dir("files") + "/notes.txt";
    Write(text, "plain text\n");
    COpenWithDialog dialog(text, nullptr);
    TROV_WAIT_TRUE(dialog.IsLoaded(), 10000);
    auto* list = dialog.findChild<QListWidget*>("apps");
    auto* command = dialog.findChild<QLineEdit*>("command");
    auto* ok = dialog.findChild<QPushButton*>("Ok");
    ASSERT_TRUE(list && command && ok && dialog.findChild<QPushButton*>("Cancel"));

    QStringList ids;
    int recorderRow = -1;
    for (int i = 0; i < list->count(); ++i) {
        const QString id = list->item(i)->data(COpenWithDialog::kIdRole).toString();
        if (id.isEmpty()) {
            ids << "|";  // a heading
            continue;
        }
        if (id == "recorder.desktop")
            recorderRow = i;
        ids << id;
    }
    EXPECT_EQ(ids, (QStringList{"|", "alpha.desktop", "sub-tool.desktop", "editor.desktop",
                                "cached.desktop", "notes.desktop", "|", "escapes.desktop",
                                "recorder.desktop", "removed.desktop"}));
    // The default is chosen already.
    EXPECT_EQ(list->currentItem()->data(COpenWithDialog::kIdRole).toString(), "alpha.desktop");
    EXPECT_TRUE(ok->isEnabled());

    // The headings cannot be chosen.
    list->setCurrentRow(0);
    EXPECT_FALSE(ok->isEnabled());
    QString error;
    EXPECT_FALSE(dialog.Launch(&error));
    EXPECT_FALSE(error.isEmpty());

    ASSERT_GE(recorderRow, 0);
    list->setCurrentRow(recorderRow);
    ASSERT_TRUE(dialog.Launch(&error)) << error.toStdString();
    EXPECT_EQ(RecordedArgs(), (QStringList{"--file", text}));

    // A typed command: split by the quoting rules, the file appended after it.
    command->setText("\"" + m_script + "\" --custom '$(touch PWNED)'");
    EXPECT_TRUE(list->selectedItems().isEmpty());
    ASSERT_TRUE(dialog.Launch(&error)) << error.toStdString();
    EXPECT_EQ(RecordedArgs(), (QStringList{"--custom", "$(touch PWNED)", text}));

    command->setText("\"unterminated");
    EXPECT_FALSE(dialog.Launch(&error));

    // OK with the recorder chosen starts it on a hostile name and closes the dialog.
    COpenWithDialog hostile(file, nullptr);
    TROV_WAIT_TRUE(hostile.IsLoaded(), 10000);
    auto* list2 = hostile.findChild<QListWidget*>("apps");
    for (int i = 0; i < list2->count(); ++i)
        if (list2->item(i)->data(COpenWithDialog::kIdRole).toString() == "recorder.desktop")
            list2->setCurrentRow(i);
    hostile.show();
    hostile.findChild<QPushButton*>("Ok")->click();
    EXPECT_EQ(hostile.result(), QDialog::Accepted);
    EXPECT_EQ(RecordedArgs(), (QStringList{"--file", file}));
    ExpectNoInjection();
}

}  // namespace
