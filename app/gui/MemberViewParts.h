// The member view's small pieces: the command and text numbers, the path text of wire paths,
// shown times, the selection summary, and handing a file to the desktop.
#pragma once

#include <QList>
#include <QModelIndex>
#include <QString>

#include <cstdint>
#include <string>

#include "app/commands/FileListText.h"

class QWidget;

namespace TrovGui {
class CEntryModel;
}

namespace TrovGui::ViewParts {

// Menu commands (their labels carry the command's number).
constexpr uint32_t kCmdBack = 32967, kCmdForward = 32968, kCmdUp = 33002;
constexpr uint32_t kCmdNewFolder = 32958, kCmdSearch = 32959, kCmdOpen = 32960;
constexpr uint32_t kCmdOpenWith = 32961, kCmdDelete = 32963, kCmdRename = 32964;
constexpr uint32_t kCmdProperties = 32965, kCmdCut = 32969, kCmdCopy = 32957;
constexpr uint32_t kCmdPaste = 32970, kCmdShortcut = 32971, kCmdCopyTo = 32972;
constexpr uint32_t kCmdMoveTo = 32973, kCmdSelectAll = 32974, kCmdInvert = 32975;
constexpr uint32_t kCmdDiskInfo = 33012, kCmdRefresh = 33018;

// Texts.
constexpr uint32_t kTextName = 10940, kTextSize = 10941, kTextModified = 10942;
constexpr uint32_t kTextType = 10943, kTextLocation = 10944, kTextItems = 10945;
constexpr uint32_t kTextSelected = 10946, kTextSearchHint = 10947, kTextNotOpened = 10948;
constexpr uint32_t kTextSearching = 10949;
constexpr uint32_t kTextFolderKind = 10136, kTextFileKind = 10137;
constexpr uint32_t kTextCaptionOpen = 10021, kTextCaptionNewFolder = 10043;
constexpr uint32_t kTextCaptionSearch = 10041, kTextCaptionShortcut = 10022;
constexpr uint32_t kTextShortcutTarget = 10214, kTextNewFolderName = 10127;
constexpr uint32_t kTextConfirmDelete = 10963, kTextCaptionDelete = 10802;
constexpr uint32_t kTextBadName = 10093, kTextCaptionRename = 10049;

std::string JoinWire(const std::string& folder, const std::string& name);
std::string ParentWire(const std::string& folder);
// A wire path as this system shows paths: "/" between names.
QString ShownPath(const std::string& wirePath);
// A search result's wire path (its folder, with separator, then its name).
std::string SearchResultPath(const TrovApp::FileListEntry& e);
// A member's FILETIME of its local time, as shown here (empty for none).
QString ShownTime(uint64_t fileTime);
// The status line's summary of the selected rows (none: the number of entries).
QString SummaryText(const CEntryModel& model, const QModelIndexList& selectedNames);
// Opens a local file with the desktop's default handler or lets the user choose one.
void OpenWithDesktop(QWidget* parent, const QString& localPath, bool openWith);

}  // namespace TrovGui::ViewParts
