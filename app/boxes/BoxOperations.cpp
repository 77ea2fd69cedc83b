// TrovApp::CBoxOperations (see BoxOperations.h). Each operation checks first, then changes
// the drive, then the box store, then the box-order store; when a later step fails the
// earlier ones are undone, so the three never disagree about a box.
#include "app/boxes/BoxOperations.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "app/commands/CommandErrorText.h"
#include "app/session/SessionObserver.h"
#include "core/access/AccessPolicy.h"
#include "core/protocol/Codes.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "shared/Constants.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {

constexpr uint32_t kTextCaption = 10031;
constexpr uint32_t kTextCaptionNewBox = 10151;
constexpr uint32_t kTextCaptionDelete = 10159;
constexpr uint32_t kTextCreateFailed = 10152;
constexpr uint32_t kTextOpenFailed = 10153;
constexpr uint32_t kTextRecvDisplayName = 10811;
constexpr const char* kSystemFolderName = TrovGlobal::SYSTEM_FOLDER_NAME;

// Boxes, Order and Drive look up the shared instances and the drive root on each call, so every
// step sees their current state.
TrovCore::CBoxManager& Boxes() {
    return TrovCore::CBoxManager::Instance();
}

TrovCore::CBoxOrderManager& Order() {
    return TrovCore::CBoxOrderManager::Instance();
}

std::string Drive() {
    return TrovCore::TROV_DRIVE.Get();
}

BoxResult Failure(BoxError error, uint32_t captionId, uint32_t textId, std::string text = {}) {
    BoxResult r;
    r.error = error;
    r.captionId = captionId;
    r.textId = textId;
    // Callers that pass their own text, such as the name failures with refused characters
    // appended, keep both the catalogue number and the composed text.
    r.text = text.empty() ? TrovUtil::LoadText(textId) : std::move(text);
    return r;
}

BoxResult NameFailure(BoxNameVerdict verdict, uint32_t captionId) {
    const uint32_t textId = BoxNameTextId(verdict);
    std::string text = TrovUtil::LoadText(textId);
    // For InvalidChars the shown refused characters and ";" follow the loaded text, so the user
    // sees which characters to remove.
    if (verdict == BoxNameVerdict::InvalidChars)
        text += " " + BoxNameRefusedCharsShown();
    BoxResult r = Failure(BoxError::Name, captionId, textId, std::move(text));
    r.verdict = verdict;
    return r;
}

// A file helper's error code as the result code whose text the command errors use.
uint8_t ResultCodeOf(uint32_t winError) {
    // Maps the file helper's codes onto the protocol result codes so that the command-error texts
    // can be reused. Any code not listed becomes GENERAL_ERROR.
    switch (winError) {
        case TrovUtil::ERROR_FILE_NOT_FOUND:
        case TrovUtil::ERROR_PATH_NOT_FOUND:
        case TrovUtil::ERROR_INVALID_NAME:
            return TrovCore::NOT_FOUND;
        case TrovUtil::ERROR_ACCESS_DENIED:
        case TrovUtil::ERROR_WRITE_PROTECT:
            return TrovCore::ACCESS_DENIED;
        case TrovUtil::ERROR_FILE_EXISTS:
        case TrovUtil::ERROR_ALREADY_EXISTS:
            return TrovCore::ALREADY_EXISTS;
        case TrovUtil::ERROR_SHARING_VIOLATION:
        case TrovUtil::ERROR_LOCK_VIOLATION:
        case TrovUtil::ERROR_BUSY:
            return TrovCore::SHARING_VIOLATION;
        case TrovUtil::ERROR_DIR_NOT_EMPTY:
            return TrovCore::FOLDER_NOT_EMPTY;
        case TrovUtil::ERROR_DISK_FULL:
        case TrovUtil::ERROR_HANDLE_DISK_FULL:
            return TrovCore::DISK_FULL;
        case TrovUtil::ERROR_FILENAME_EXCED_RANGE:
            return TrovCore::PATH_TOO_LONG;
        default:
            return TrovCore::GENERAL_ERROR;
    }
}

BoxResult FileSystemFailure(uint32_t captionId, uint32_t winError) {
    const uint8_t code = ResultCodeOf(winError);
    return Failure(BoxError::FileSystem, captionId, CommandErrorTextId(code),
                   CommandErrorText(code));
}

BoxResult StoreFailure(uint32_t captionId) {
    return Failure(BoxError::StoreFailed, captionId, CommandErrorTextId(TrovCore::GENERAL_ERROR),
                   CommandErrorText(TrovCore::GENERAL_ERROR));
}

BoxResult NotABox(uint32_t captionId) {
    return Failure(BoxError::NotABox, captionId, CommandErrorTextId(TrovCore::NOT_FOUND),
                   CommandErrorText(TrovCore::NOT_FOUND));
}

bool EntryExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links: a symbolic link at the box path counts as existing even when
    // its target is gone, so Delete still tries to remove it.
    return ::lstat(path.c_str(), &st) == 0;
}

// The order list with one name replaced (rename) or dropped (delete: empty replacement).
std::vector<std::string> OrderWith(const std::string& name, const std::string& replacement) {
    // Every occurrence of name is replaced or dropped, and the other names keep their relative
    // order. [A,B,C] with B replaced by D gives [A,D,C]; with an empty replacement it gives [A,C].
    std::vector<std::string> names;
    for (const std::string& n : Order().GetBoxes()) {
        if (n != name)
            names.push_back(n);
        else if (!replacement.empty())
            names.push_back(replacement);
    }
    return names;
}

// Rewrites the order list; when that fails the list in memory is put back as it was.
bool WriteOrder(const std::vector<std::string>& names) {
    const std::vector<std::string> before = Order().GetBoxes();
    // An unchanged list is not saved again. After a failed update the earlier list is written
    // back, and the result of that restore is not checked.
    if (before == names)
        return true;
    if (Order().UpdateBoxes(names))
        return true;
    Order().UpdateBoxes(before);
    return false;
}

}  // namespace

CBoxOperations::CBoxOperations(ISessionObserver& events) : m_events(events) {}

std::vector<std::string> CBoxOperations::ReservedNames() const {
    // Built on every call, so a changed receive folder or display text takes effect at once.
    std::vector<std::string> names = {TrovUtil::LoadText(kTextRecvDisplayName),
                                      TrovGlobal::RECV_FOLDER_NAME, kSystemFolderName};
    // A receive folder set directly under the drive under another name is reserved too.
    std::string recv = *TrovCore::CAccessPolicy::Instance().Take().recv;
    const std::string drive = Drive();
    // Only a receive folder directly under the drive root counts. With drive "/d/", recv
    // "/d/Inbox" adds "Inbox", "/d/a/Inbox" adds nothing because another slash follows, and recv
    // equal to the drive fails the size check.
    if (!drive.empty() && recv.size() > drive.size() && recv.compare(0, drive.size(), drive) == 0 &&
        recv.find('/', drive.size()) == std::string::npos) {
        names.push_back(recv.substr(drive.size()));
    }
    return names;
}

std::vector<std::string> CBoxOperations::BoxNames() const {
    std::vector<TrovCore::CBox> boxes;
    Boxes().GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0, boxes);
    std::vector<std::string> names;
    for (const TrovCore::CBox& box : boxes)
        names.push_back(box.GetName());
    return names;
}

// A box this class may change: known to the store, a plain name, and not a reserved one
// (a hand-edited store must not make the system or receive folder deletable).
bool CBoxOperations::IsBox(const std::string& name) const {
    // Both store checks must pass before the reserved names are compared, case-folded, through
    // SameBoxName.
    if (!TrovCore::CBoxManager::IsValidBoxName(name) || !Boxes().HasBoxExisted(name))
        return false;
    for (const std::string& reserved : ReservedNames()) {
        if (SameBoxName(reserved, name))
            return false;
    }
    return true;
}

BoxNameContext CBoxOperations::NameContext(const std::string& renamedFrom) const {
    BoxNameContext c;
    c.drive = Drive();
    c.reserved = ReservedNames();
    c.boxes = BoxNames();
    // Empty for Create; for Rename it is the old name, so the box does not collide with itself or
    // its own folder.
    c.renamedFrom = renamedFrom;
    return c;
}

// The session's listener already hands every change to the access policy; doing it here as
// well keeps the rule when the stores run without a session.
void CBoxOperations::SyncAccessPolicy() const {
    // The policy is updated only when the store returns a snapshot; otherwise it keeps its
    // previous set of open boxes.
    if (auto names = Boxes().OpenBoxNamesSnapshot())
        TrovCore::CAccessPolicy::Instance().SetOpenBoxes(std::move(names));
}

std::vector<BoxEntry> CBoxOperations::List() const {
    std::vector<TrovCore::CBox> boxes;
    Boxes().GetBoxes(TrovCore::CBoxManager::BOX_ALL, 1, boxes);
    std::vector<BoxEntry> out;
    std::set<std::string> listed;
    auto add = [&](const TrovCore::CBox& box) {
        // The set keeps each name once, so a box placed by the order store is not added again by
        // the second loop. Order [C,A] with store boxes [A,B,C] gives C, A, B.
        if (listed.insert(box.GetName()).second)
            out.push_back(BoxEntry{box.GetName(), box.IsOpen() != 0});
    };
    // Order entries that match no box from the store are skipped, so stale names never show.
    for (const std::string& name : Order().GetBoxes()) {
        auto it = std::find_if(boxes.begin(), boxes.end(),
                               [&](const TrovCore::CBox& b) { return b.GetName() == name; });
        if (it != boxes.end())
            add(*it);
    }
    for (const TrovCore::CBox& box : boxes)
        add(box);
    return out;
}

BoxResult CBoxOperations::Create(const std::string& rawName, bool open) {
    const std::string name = TrimBoxName(rawName);
    // With an empty renamedFrom, every existing box and drive entry counts against the new name.
    const BoxNameVerdict verdict = CheckBoxName(name, NameContext({}));
    if (verdict != BoxNameVerdict::Ok)
        return NameFailure(verdict, kTextCaptionNewBox);

    // The display order as it stands, the new box last.
    std::vector<std::string> order;
    // The order is captured before the box exists, so the new name cannot already be in it; it is
    // appended last.
    for (const BoxEntry& e : List())
        order.push_back(e.name);
    order.push_back(name);

    const std::string folder = Drive() + name;
    // The box is made closed; opening, when asked, is a separate step below.
    if (!Boxes().CreateBox(name, 0)) {
        // Nothing half made stays: the entry (kept in memory when only the save failed) and
        // the new, still empty folder go again.
        Boxes().DeleteBox(name);
        ::rmdir(folder.c_str());
        // The policy is re-read from the store after the rollback, so it matches whatever the
        // store now holds.
        SyncAccessPolicy();
        TROV_LOG_ERROR("box \"%s\" not created", name.c_str());
        return Failure(BoxError::CreateFailed, kTextCaptionNewBox, kTextCreateFailed);
    }
    // A failed order save does not undo the box. List still shows it after the ordered boxes, so
    // only its position is lost.
    if (!WriteOrder(order))
        TROV_LOG_ERROR("box \"%s\" not added to the box order", name.c_str());

    BoxResult result;
    // If the opening cannot be saved, the status is set back to closed and the result carries
    // OpenFailed. The box stays created, and observers are still told of the change.
    if (open && !Boxes().SetBoxOpenStatus(name, 1)) {
        Boxes().SetBoxOpenStatus(name, 0);  // as saved: closed
        TROV_LOG_ERROR("new box \"%s\" not opened", name.c_str());
        result = Failure(BoxError::OpenFailed, kTextCaptionNewBox, kTextOpenFailed);
    }
    SyncAccessPolicy();
    // "open" is logged only when opening was asked for and succeeded.
    TROV_LOG_INFO("box \"%s\" created (%s)", name.c_str(), result.Ok() && open ? "open" : "closed");
    m_events.OnBoxesChanged();
    return result;
}

BoxResult CBoxOperations::Rename(const std::string& oldName, const std::string& rawNewName) {
    if (!IsBox(oldName))
        return NotABox(kTextCaption);
    const std::string newName = TrimBoxName(rawNewName);
    // The comparison is exact after trimming, so a case-only change such as "work" to "Work" goes
    // on, and CheckBoxName lets it pass through renamedFrom.
    if (newName == oldName)
        return {};
    const BoxNameVerdict verdict = CheckBoxName(newName, NameContext(oldName));
    if (verdict != BoxNameVerdict::Ok)
        return NameFailure(verdict, kTextCaption);

    // Steps run as folder, then box store, then order store; each later failure undoes the earlier
    // steps in reverse order.
    const std::string from = Drive() + oldName;
    const std::string to = Drive() + newName;
    if (!TrovUtil::CMisc::RenameDirOrFile(from, to))
        return FileSystemFailure(kTextCaption, TrovUtil::Fs::LastError());

    // A failing undo is only logged; the caller still receives StoreFailure.
    auto undoFolder = [&] {
        if (!TrovUtil::CMisc::RenameDirOrFile(to, from))
            TROV_LOG_ERROR("box folder \"%s\" could not get its name \"%s\" back", to.c_str(),
                           from.c_str());
    };
    if (!Boxes().RenameBox(oldName, newName)) {
        // The box is renamed back in the store even though the save failed; the result of this
        // reverse rename is not checked.
        Boxes().RenameBox(newName, oldName);
        undoFolder();
        SyncAccessPolicy();
        TROV_LOG_ERROR("box \"%s\" not renamed: the box store was not saved", oldName.c_str());
        return StoreFailure(kTextCaption);
    }
    // OrderWith reads the current order, so for a box that the order list does not name, the list
    // stays unchanged and WriteOrder returns true without saving.
    if (!WriteOrder(OrderWith(oldName, newName))) {
        Boxes().RenameBox(newName, oldName);
        undoFolder();
        SyncAccessPolicy();
        TROV_LOG_ERROR("box \"%s\" not renamed: the box order was not saved", oldName.c_str());
        return StoreFailure(kTextCaption);
    }
    SyncAccessPolicy();
    TROV_LOG_INFO("box \"%s\" renamed to \"%s\"", oldName.c_str(), newName.c_str());
    m_events.OnBoxesChanged();
    return {};
}

BoxResult CBoxOperations::SetOpen(const std::string& name, bool open) {
    BoxResult result = SetOpenStates({{name, open}});
    return result;
}

// A change that could not be saved: an opening is undone (the box stays closed, as saved);
// a closing stays in force for this run, since the user wants the box out of reach now.
BoxResult CBoxOperations::SetOpenStates(const std::vector<std::pair<std::string, bool>>& states) {
    BoxResult result;
    bool changed = false;
    // Each state is handled on its own. The first failure sets the result; later failures are only
    // logged, and the remaining boxes still change.
    for (const auto& [name, open] : states) {
        if (!IsBox(name)) {
            if (result.Ok())
                result = NotABox(kTextCaption);
            continue;
        }
        std::vector<TrovCore::CBox> boxes;
        // The list is read again for each entry, so a name given twice sees the effect of its
        // earlier entry and is skipped when it is already in that state.
        Boxes().GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0, boxes);
        auto it = std::find_if(boxes.begin(), boxes.end(),
                               [&](const TrovCore::CBox& b) { return b.GetName() == name; });
        // A box missing from this list is not skipped: it still goes on to SetBoxOpenStatus.
        if (it != boxes.end() && (it->IsOpen() != 0) == open)
            continue;
        if (Boxes().SetBoxOpenStatus(name, open ? 1 : 0)) {
            changed = true;
            TROV_LOG_INFO("box \"%s\" %s", name.c_str(), open ? "opened" : "closed");
            continue;
        }
        // An opening that could not be saved is reverted to closed. A closing that could not be
        // saved counts as a change, because the box stays closed for this run.
        if (open)
            Boxes().SetBoxOpenStatus(name, 0);
        else
            changed = true;
        TROV_LOG_ERROR("box \"%s\" not %s: the box store was not saved", name.c_str(),
                       open ? "opened" : "closed");
        if (result.Ok())
            result = StoreFailure(kTextCaption);
    }
    // Synced even when nothing changed, so after partial failures the policy matches the store.
    SyncAccessPolicy();
    if (changed)
        m_events.OnBoxesChanged();
    return result;
}

BoxResult CBoxOperations::Reorder(const std::vector<std::string>& names) {
    // Known names come from List, so only boxes that List returns may be named in the new order.
    const std::vector<BoxEntry> current = List();
    std::set<std::string> known, seen;
    for (const BoxEntry& e : current)
        known.insert(e.name);
    std::vector<std::string> order;
    for (const std::string& name : names) {
        // The whole request is refused on the first unknown or repeated name, and nothing is
        // written. With boxes A, B and C, ["A","A"] is refused, while ["B"] gives B, A, C.
        if (!known.count(name) || !seen.insert(name).second) {
            TROV_LOG_ERROR("box order refused: \"%s\" is no box or is named twice", name.c_str());
            return Failure(BoxError::BadOrder, kTextCaption,
                           CommandErrorTextId(TrovCore::GENERAL_ERROR));
        }
        order.push_back(name);
    }
    // Boxes left out keep their current relative order after the named ones.
    for (const BoxEntry& e : current) {
        if (!seen.count(e.name))
            order.push_back(e.name);
    }
    // No access-policy sync is needed: the order does not change which boxes are open.
    if (!WriteOrder(order))
        return StoreFailure(kTextCaption);
    // The change is reported even when the order was already the same and nothing was saved.
    m_events.OnBoxesChanged();
    return {};
}

BoxResult CBoxOperations::Delete(const std::string& name) {
    if (!IsBox(name))
        return NotABox(kTextCaptionDelete);
    std::vector<TrovCore::CBox> open;
    Boxes().GetBoxes(TrovCore::CBoxManager::BOX_OPEN, 0, open);
    const bool wasOpen = std::any_of(open.begin(), open.end(),
                                     [&](const TrovCore::CBox& b) { return b.GetName() == name; });
    // Out of reach of other members before anything inside goes.
    if (wasOpen) {
        // The result of this closing is not checked. The policy is synced at once, so members lose
        // access before removal starts.
        Boxes().SetBoxOpenStatus(name, 0);
        SyncAccessPolicy();
    }
    const std::string folder = Drive() + name;
    // A missing folder does not stop the delete: the box still leaves both stores below.
    if (EntryExists(folder) && !TrovUtil::CMisc::DeleteDirectory(folder, 1)) {
        // The error code is read right after the failed call, before logging runs.
        const uint32_t code = TrovUtil::Fs::LastError();
        TROV_LOG_ERROR("box \"%s\" not deleted: its folder could not be removed (%s)", name.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
        if (wasOpen) {
            // The box is reopened only if it was open before, which restores its earlier state.
            Boxes().SetBoxOpenStatus(name, 1);
            SyncAccessPolicy();
        }
        return FileSystemFailure(kTextCaptionDelete, code);
    }
    // The folder is gone: a store that cannot be saved now drops the box at the next start.
    if (!Boxes().DeleteBox(name))
        TROV_LOG_ERROR("box \"%s\" removed, but the box store was not saved", name.c_str());
    if (!WriteOrder(OrderWith(name, {})))
        TROV_LOG_ERROR("box \"%s\" removed, but the box order was not saved", name.c_str());
    SyncAccessPolicy();
    TROV_LOG_INFO("box \"%s\" deleted", name.c_str());
    // OnBoxRemoved comes before OnBoxesChanged, so listeners can drop their per-box state before
    // they refresh the list.
    m_events.OnBoxRemoved(name);
    m_events.OnBoxesChanged();
    return {};
}

}  // namespace TrovApp
