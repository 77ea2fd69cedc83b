// TrovApp::CBoxOperations: what the commands of the boxes bar and its dialogs do below the
// windows, on this PC's boxes (top-level folders of the shared drive that other members may
// reach while they are open). It lists the boxes in their display order, creates, renames,
// opens and closes, reorders and deletes them, keeping the drive's folders, the box store,
// the box-order store and the access policy in step. Every change that took effect is
// reported through the observer (OnBoxesChanged; a deleted box also OnBoxRemoved).
//
// It works on the calling thread's member context (stores, drive, access policy): callers
// run it through CSession::Run or on the session's worker. Confirmations (such as "delete
// this box?") stay with the windows; nothing here asks the user.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/boxes/BoxNameRules.h"

namespace TrovApp {

class ISessionObserver;

enum class BoxError {
    None,
    Name,          // the name was refused: see BoxResult::verdict
    NotABox,       // no box of that name (or a name no box may have)
    CreateFailed,  // 10152: the folder or the store entry could not be made
    OpenFailed,    // 10153: the box was created but could not be opened
    StoreFailed,   // a store could not be saved; what changed was undone where possible
    FileSystem,    // the folder could not be renamed or removed (text by result code)
    BadOrder,      // the new order names a box twice or a name that is no box
};

// An error as a value: what failed, the text's catalogue number and the text as shown.
struct BoxResult {
    BoxError error = BoxError::None;
    BoxNameVerdict verdict = BoxNameVerdict::Ok;
    uint32_t captionId = 0;
    uint32_t textId = 0;
    std::string text;
    bool Ok() const { return error == BoxError::None; }
};

struct BoxEntry {
    std::string name;
    bool open = false;
    bool operator==(const BoxEntry& o) const { return name == o.name && open == o.open; }
};

class CBoxOperations {
public:
    explicit CBoxOperations(ISessionObserver& events);

    // The boxes whose folder exists, in display order: the order store's order first, then
    // the boxes it does not name yet in the box store's order.
    std::vector<BoxEntry> List() const;

    // Creates the box's folder and the box, closed, then opens it when asked.
    BoxResult Create(const std::string& name, bool open);
    // Renames the box's folder and the box in both stores. A failure leaves all as it was.
    BoxResult Rename(const std::string& oldName, const std::string& newName);
    // Opens or closes one box; the access policy follows before this returns.
    BoxResult SetOpen(const std::string& name, bool open);
    // The open-and-close list: every named box set as given; one change report.
    BoxResult SetOpenStates(const std::vector<std::pair<std::string, bool>>& states);
    // The new display order; boxes it leaves out keep their place after it.
    BoxResult Reorder(const std::vector<std::string>& names);
    // Removes the box's folder with its contents, then the box from both stores. The box is
    // closed while its folder is removed; when that fails it stays listed, as open as it was.
    BoxResult Delete(const std::string& name);

    // Names no box may have: the receive folder's display name and folder name, the drive's
    // system folder.
    std::vector<std::string> ReservedNames() const;

private:
    BoxNameContext NameContext(const std::string& renamedFrom) const;
    std::vector<std::string> BoxNames() const;
    bool IsBox(const std::string& name) const;
    void SyncAccessPolicy() const;

    ISessionObserver& m_events;
};

}  // namespace TrovApp
