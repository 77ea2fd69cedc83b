// TrovCore::CBoxManager: the receive boxes of this PC, folders directly under the shared
// drive that other members send data into, each open or closed to them. Kept in "Box.xml"
// in the drive's system folder; used from the GUI thread. After every change the boxes are
// published as immutable snapshots, so the peer handlers' access policy (which boxes a
// remote peer may reach) follows at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/store/Box.h"
#include "core/store/PublishedValue.h"

namespace TrovCore {

class CBoxManager {
public:
    // Filters of GetBoxes.
    enum : uint32_t { BOX_ALL = 0, BOX_OPEN = 1, BOX_CLOSED = 2 };
    using BoxList = std::vector<CBox>;
    using BoxesListener = CPublishedValue<BoxList>::Listener;
    using NameList = std::vector<std::string>;
    using NamesListener = CPublishedValue<NameList>::Listener;

    // The store of the calling thread's member (core/context/CoreContext.h).
    static CBoxManager& Instance();
    virtual ~CBoxManager() = default;
    CBoxManager(const CBoxManager&) = delete;
    CBoxManager& operator=(const CBoxManager&) = delete;

    // Loads the box file at path; trovDrive is the shared drive the boxes live in. An
    // unreadable file is moved aside (see GetMovedAsidePath) and replaced by an empty one.
    int Initialize(const std::string& path, const std::string& trovDrive);
    // Drops the boxes whose folder is gone, then saves.
    int Correct();
    // Creates the box's folder (an existing one is fine) and adds or updates the box.
    int CreateBox(const std::string& name, int open);
    int DeleteBox(const std::string& name);  // the folder stays; 1 also when there is none
    int RenameBox(const std::string& oldName, const std::string& newName);
    int SetBoxOpenStatus(const std::string& name, int open);
    int SetOnlyOneBoxOpen(const std::string& name);
    int HasBoxExisted(const std::string& name) const;
    // Appends the boxes that pass the filter (and, with folderCheck, whose folder exists).
    int GetBoxes(uint32_t filter, std::vector<CBox>& out) const { return GetBoxes(filter, 1, out); }
    int GetBoxes(uint32_t filter, int folderCheck, std::vector<CBox>& out) const;
    int Finish() { return 1; }

    // A box is a single folder name directly under the drive, and the box-order file
    // separates names with ";": names that are empty, "." or "..", or contain "/", "\" or
    // ";" are refused by CreateBox and RenameBox. The GUI checks a name with this first.
    static bool IsValidBoxName(const std::string& name);

    // Every box in file order, and the open ones only, as last published.
    std::shared_ptr<const BoxList> BoxesSnapshot() const { return m_all.Get(); }
    std::shared_ptr<const BoxList> OpenBoxesSnapshot() const { return m_open.Get(); }
    // Called with the new open-box snapshot after every change, on the changing thread
    // (BoxesSnapshot is already up to date then).
    int AddOpenBoxesListener(BoxesListener listener) {
        return m_open.AddListener(std::move(listener));
    }
    void RemoveOpenBoxesListener(int token) { m_open.RemoveListener(token); }
    // The names of the open boxes alone, the form the access policy takes; published last,
    // after both lists above.
    std::shared_ptr<const NameList> OpenBoxNamesSnapshot() const { return m_openNames.Get(); }
    int AddOpenBoxNamesListener(NamesListener listener) {
        return m_openNames.AddListener(std::move(listener));
    }
    void RemoveOpenBoxNamesListener(int token) { m_openNames.RemoveListener(token); }

    const std::string& GetTrovDrive() const { return m_strTrovDrive; }
    const std::string& GetMovedAsidePath() const { return m_strMovedAside; }

private:
    friend class CCoreContext;
    CBoxManager() = default;

    pugi::xml_node GetBoxNode(const std::string& name) const;
    std::string BoxFolder(const std::string& name) const;
    int SaveAndPublish();
    void Publish();

    std::string m_strPath;
    std::string m_strTrovDrive;
    std::string m_strMovedAside;
    pugi::xml_document m_doc;
    CPublishedValue<BoxList> m_all;
    CPublishedValue<BoxList> m_open;
    CPublishedValue<NameList> m_openNames;
};

}  // namespace TrovCore
