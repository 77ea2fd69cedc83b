// The member view's single commands: new folder, rename (a box's too at this PC's top),
// delete, shortcuts, and the worker plumbing they share.
#include <QAbstractButton>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPointer>

#include "app/boxes/BoxOperations.h"
#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandHelpers.h"
#include "app/fileops/FileOpeMgr.h"
#include "app/gui/EntryModel.h"
#include "app/gui/GuiText.h"
#include "app/gui/MemberView.h"
#include "app/gui/MemberViewParts.h"
#include "app/gui/ViewList.h"
#include "app/session/Session.h"
#include "app/session/SessionWorker.h"
#include "core/command/CreateLinkCommand.h"
#include "core/protocol/Codes.h"

namespace TrovGui {

using namespace ViewParts;

void CMemberView::Post(const std::string& what,
                       std::function<uint8_t(const TrovApp::HelperOptions&)> work,
                       std::function<void(uint8_t)> then,
                       std::shared_ptr<Socket::CancelFlag> cancel) {
    TrovApp::HelperOptions opt;
    opt.cancel = cancel ? cancel.get() : &m_cancel;
    opt.port = m_session.Settings().port;
    auto code = std::make_shared<uint8_t>(0);
    QPointer<CMemberView> self(this);
    m_worker->Post(
        what, [work, opt, code, cancel] { *code = work(opt); },
        [self, code, then](bool cancelled) {
            if (cancelled)
                return;
            const uint8_t result = *code;
            // Back on the GUI thread; dropped when the view is gone.
            QMetaObject::invokeMethod(
                self.data(),
                [self, then, result] {
                    if (self)
                        then(result);
                },
                Qt::QueuedConnection);
        });
}

void CMemberView::ShowText(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setObjectName("Ok");
    box.exec();
}

void CMemberView::ShowError(const QString& caption, uint8_t code) {
    ShowText(caption, QString::fromStdString(TrovApp::CommandErrorText(code)));
}

void CMemberView::RunCommand(const QString& what,
                             std::function<uint8_t(const TrovApp::HelperOptions&)> cmd,
                             std::function<void()> onSuccess, int silentCode) {
    Post(what.toStdString(), std::move(cmd), [this, what, onSuccess, silentCode](uint8_t result) {
        if (result != 0 && result != silentCode)
            ShowError(what, result);
        emit commandEnded(result == 0, result);
        if (result == 0 && onSuccess)
            onSuccess();
        else
            Refresh();
    });
}

// A folder named "New folder" (made unique by the member), then its name is edited at once.
void CMemberView::NewFolder() {
    if (m_place.folder.empty() || m_place.search)
        return;  // the top of a drive holds boxes: they are made from the boxes bar
    const std::string path = PathOf(UiText(kTextNewFolderName));
    const std::string ip = m_strIp;
    auto chosen = std::make_shared<std::string>();
    RunCommand(
        UiText(kTextCaptionNewFolder),
        [ip, path, chosen](const TrovApp::HelperOptions& opt) {
            return TrovApp::RunCreateFile(ip, true, false, 2, 0, path, *chosen, opt);
        },
        [this, chosen] {
            // The member answers with the path it made; its last name is the new folder's.
            std::string name = *chosen;
            const size_t cut = name.find_last_of("\\/");
            if (cut != std::string::npos)
                name = name.substr(cut + 1);
            auto edit = std::make_shared<QMetaObject::Connection>();
            *edit = connect(this, &CMemberView::listed, this, [this, edit, name](bool ok) {
                disconnect(*edit);
                const int row = m_model->Find(QString::fromStdString(name));
                if (!ok || row < 0)
                    return;
                const QModelIndex index = m_model->index(row, CEntryModel::kName);
                m_list->setCurrentIndex(index);
                m_list->scrollTo(index);
                m_actions["rename"]->trigger();
            });
            Refresh();
        },
        TrovCore::ALREADY_EXISTS);  // the member could not make a unique name: nothing to say
}

void CMemberView::Rename(const QString& oldName, const QString& newName) {
    static const QString kRefused = QStringLiteral("\\/:*?\"<>|");
    const QString name = newName.trimmed();
    bool bad = name.isEmpty() || name == "." || name == "..";
    for (QChar c : kRefused)
        bad = bad || name.contains(c);
    if (bad) {
        QString chars;
        for (QChar c : kRefused)
            chars += (chars.isEmpty() ? "" : " ") + QString(c);
        ShowText(UiText(kTextCaptionRename), UiText(kTextBadName) + " " + chars);
        emit commandEnded(false, TrovCore::NOT_FOUND);  // the code of an invalid name
        Refresh();                                      // the old name shows again
        return;
    }
    if (m_place.folder.empty()) {
        // At this PC's top a folder is a box: the box is renamed with it.
        if (!IsThisPc()) {
            Refresh();
            return;
        }
        auto result = std::make_shared<TrovApp::BoxResult>();
        TrovApp::CSession* session = &m_session;
        const std::string from = oldName.toStdString(), to = name.toStdString();
        Post(
            "rename box",
            [session, from, to, result](const TrovApp::HelperOptions&) {
                *result = session->Boxes().Rename(from, to);
                return static_cast<uint8_t>(result->Ok() ? 0 : 1);
            },
            [this, result](uint8_t code) {
                if (code != 0)
                    ShowText(UiText(result->captionId ? result->captionId : kTextCaptionRename),
                             QString::fromStdString(result->text));
                emit commandEnded(code == 0, code);
                Refresh();
            });
        return;
    }
    const std::string ip = m_strIp, path = PathOf(oldName), to = name.toStdString();
    RunCommand(UiText(kTextCaptionRename), [ip, path, to](const TrovApp::HelperOptions& opt) {
        return TrovApp::RunRenameFile(ip, path, to, opt);
    });
}

void CMemberView::DeleteSelection() {
    const QStringList names = SelectedNames();
    TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    // Another member's boxes are not deleted from here; this PC's are (their boxes go too).
    if (names.isEmpty() || jobs == nullptr || (m_place.folder.empty() && !IsThisPc()))
        return;
    QString text = UiText(kTextConfirmDelete);
    text.replace("%u", QString::number(names.size())).replace("%s", m_memberName);
    QMessageBox box(QMessageBox::Question, UiText(kTextCaptionDelete), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setObjectName("Yes");
    box.button(QMessageBox::No)->setObjectName("No");
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    std::vector<std::string> paths;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows(CEntryModel::kName))
        paths.push_back(PathOfRow(i.row()));
    jobs->StartDelete(m_strIp, paths, m_memberName.toStdString());
}

// "name.lnk" next to the selected entry, pointing at it; a name taken already gets a number.
void CMemberView::CreateShortcut() {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows(CEntryModel::kName);
    if (rows.isEmpty() || m_place.folder.empty())
        return;
    const std::string target = PathOfRow(rows.last().row());
    const std::string ip = m_strIp;
    RunCommand(UiText(kTextCaptionShortcut), [ip, target](const TrovApp::HelperOptions& opt) {
        return TrovApp::RunCreateLink(ip, target, target + ".lnk",
                                      TrovCore::CCreateLinkCommand::MODE_UNIQUE, opt);
    });
}

}  // namespace TrovGui
