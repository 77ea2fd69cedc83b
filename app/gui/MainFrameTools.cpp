// The main window's tools that reach other members and the device: chat (Tools > Chat...,
// the members list's "Chat..." and the tray's "Show Chat Windows"), sending data to several
// members (Tools > Send Data to Members..., the members list's entry, and files dropped on a
// member of the list), the receive box settings, the Wi-Fi setup and the disk format.
#include "app/gui/MainFrame.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QSystemTrayIcon>
#include <QUrl>

#include "app/gui/ChannelSettingDlg.h"
#include "app/gui/ChatCenter.h"
#include "app/gui/ChatDlg.h"
#include "app/gui/ChatHistoryDlg.h"
#include "app/gui/DataToMultiUsersDlg.h"
#include "app/gui/FormatDlg.h"
#include "app/gui/GuiText.h"
#include "app/gui/MemberSelectDialog.h"
#include "app/gui/RecvBoxSettingDlg.h"
#include "app/gui/SessionBridge.h"
#include "app/session/Session.h"

namespace TrovGui {

namespace {

constexpr uint32_t kCmdChoose = 33010, kCmdChatWith = 33011, kCmdShowChats = 33017;
constexpr uint32_t kCmdWifiSetup = 33008, kCmdFormat = 33013, kCmdReceiveBox = 33020;
constexpr uint32_t kCmdChannel = 33019;
constexpr uint32_t kCmdSend = 35015;

// The local files and folders a drop carries (nothing when any of it is not local).
QStringList LocalPaths(const QMimeData* data) {
    QStringList out;
    if (data == nullptr || !data->hasUrls())
        return out;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        out << url.toLocalFile();
    }
    return out;
}

}  // namespace

void CTrovMainFrame::BuildConnectionTools() {
    m_chat = new CChatCenter(m_session, m_bridge, this);
    m_chat->SetNotifier(
        [this](const QString& caption, const QString& text) { Notify(caption, text); });

    m_tools->addSeparator();
    QAction* chat = m_tools->addAction(UiText(kCmdChoose), m_chat, &CChatCenter::NewConversation);
    chat->setObjectName("frame_chat");
    QAction* send = m_tools->addAction(UiText(kCmdSend), this, [this] { OpenSendWindow({}, {}); });
    send->setObjectName("frame_send");
    m_connectionCommands = {chat, send};
    m_tools
        ->addAction(UiText(kCmdReceiveBox), this,
                    [this] {
                        CRecvBoxSettingDlg dialog(m_session, this);
                        dialog.exec();
                    })
        ->setObjectName("frame_receiveBox");
    m_tools->addSeparator();
    m_wifiSetup = m_tools->addAction(UiText(kCmdWifiSetup), this, &CTrovMainFrame::ShowWifiSetup);
    m_wifiSetup->setObjectName("frame_wifiSetup");
    // The channel of the networks this PC's device offers (USB mode with the device).
    QAction* channel = m_tools->addAction(UiText(kCmdChannel), this, [this] {
        CChannelSettingDlg dialog(m_session, this);
        dialog.exec();
    });
    channel->setObjectName("frame_channel");
    channel->setEnabled(m_session.SoftwareType() == 0 && m_session.Settings().noUseTrov == 0);
    QAction* format =
        m_tools->addAction(UiText(kCmdFormat), this, [this] { RunDiskFormat(m_session, this); });
    format->setObjectName("frame_format");
    // Only a USB-attached device has a disk this PC can format.
    format->setEnabled(m_session.SoftwareType() == 0 && m_session.Settings().noUseTrov == 0);

    if (m_tray != nullptr) {
        QMenu* trayMenu = m_tray->contextMenu();
        auto* showChats = new QAction(UiText(kCmdShowChats), trayMenu);
        trayMenu->insertAction(trayMenu->actions().value(1), showChats);
        connect(showChats, &QAction::triggered, this, [this] {
            if (!m_connectionCommands.front()->isEnabled())
                return;  // a change runs, or there is no network
            if (m_chat->Conversations().empty())
                m_chat->NewConversation();
            for (CChatDlg* dialog : m_chat->Conversations()) {
                dialog->show();
                dialog->raise();
            }
        });
    }

    connect(&m_bridge, &CSessionBridge::connectMethodChange, this,
            &CTrovMainFrame::OnConnectMethodChange);

    m_members->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_members, &QWidget::customContextMenuRequested, this, &CTrovMainFrame::ShowMemberMenu);
    m_members->setAcceptDrops(true);
    m_members->viewport()->setAcceptDrops(true);
    m_members->viewport()->installEventFilter(this);
}

// The chosen member of the members list as the chat and send windows take it.
static ChosenMember MemberOfItem(const QListWidgetItem* item) {
    return ChosenMember{item->data(Qt::UserRole + 1).toString(),
                        item->data(Qt::UserRole + 2).toString(),
                        item->data(Qt::UserRole).toString()};
}

QListWidgetItem* CTrovMainFrame::OtherMemberAt(const QPoint& pos) const {
    QListWidgetItem* item = m_members->itemAt(pos);
    if (item == nullptr || item->data(Qt::UserRole + 3).toBool() ||
        item->data(Qt::UserRole).toString().toStdString() == m_session.MemberAddress())
        return nullptr;  // this PC itself: nobody to chat with or send to
    return item;
}

void CTrovMainFrame::ShowMemberMenu(const QPoint& pos) {
    QListWidgetItem* item = OtherMemberAt(pos);
    if (item == nullptr)
        return;
    const ChosenMember member = MemberOfItem(item);
    QMenu menu(this);
    QAction* chat = menu.addAction(UiText(kCmdChatWith));
    QAction* send = menu.addAction(UiText(kCmdSend));
    chat->setEnabled(m_connectionCommands.front()->isEnabled());
    send->setEnabled(chat->isEnabled());
    QAction* chosen = menu.exec(m_members->viewport()->mapToGlobal(pos));
    if (chosen == chat)
        m_chat->OpenConversation({member});
    else if (chosen == send)
        OpenSendWindow({}, {member});
}

bool CTrovMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_members->viewport())
        return QMainWindow::eventFilter(watched, event);
    const bool sendable =
        !m_connectionCommands.isEmpty() && m_connectionCommands.front()->isEnabled();
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        auto* drag = static_cast<QDropEvent*>(event);
        QListWidgetItem* item = OtherMemberAt(drag->position().toPoint());
        if (sendable && item != nullptr && !LocalPaths(drag->mimeData()).isEmpty()) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        QListWidgetItem* item = OtherMemberAt(drop->position().toPoint());
        const QStringList files = LocalPaths(drop->mimeData());
        if (!sendable || item == nullptr || files.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        OpenSendWindow(files, {MemberOfItem(item)});
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

CDataToMultiUsersDlg* CTrovMainFrame::OpenSendWindow(const QStringList& files,
                                                     const std::vector<ChosenMember>& members) {
    auto* dialog = new CDataToMultiUsersDlg(m_session, this);
    dialog->AddFiles(files);
    dialog->AddMembers(members);
    m_sendWindows.emplace_back(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

void CTrovMainFrame::CloseConnectionWindows() {
    if (m_chat != nullptr)
        m_chat->CloseAll();
    for (const QPointer<CDataToMultiUsersDlg>& w : m_sendWindows) {
        if (w.isNull())
            continue;
        if (w->IsSending())
            w->Cancel();  // its jobs end; it closes itself once they have
        else
            w->close();
    }
    std::erase_if(m_sendWindows, [](const auto& w) { return w.isNull(); });
}

}  // namespace TrovGui
