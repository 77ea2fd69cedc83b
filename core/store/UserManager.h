// TrovCore::CUserManager: the identity of this PC's user, kept in "User.xml" in the home
// folder: the member id the other members know this PC by, the user name and the colour.
// The GUI thread changes it; peer handlers on worker threads read the immutable snapshot
// that is published after every change (GetUser, UserSnapshot).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "core/store/PublishedValue.h"
#include "core/store/User.h"

namespace TrovCore {

class CUserManager {
public:
    using UserListener = CPublishedValue<CUser>::Listener;

    // The store of the calling thread's member (core/context/CoreContext.h).
    static CUserManager& Instance();
    virtual ~CUserManager() = default;
    CUserManager(const CUserManager&) = delete;
    CUserManager& operator=(const CUserManager&) = delete;

    // Loads the file; a missing file is created with a new identity. A file that cannot be
    // read is first moved aside (see GetMovedAsidePath) and then replaced the same way.
    int Initialize(const std::string& path);
    // Repairs the loaded document in memory (missing name, password, colour; colour out of
    // range). A document without a user id is replaced by a new default file.
    int Correct();
    // The user as last published; safe on any thread.
    CUser GetUser() const { return *m_user.Get(); }
    int ChangeUserID(const std::string& id);
    int ChangeUserName(const std::string& name);
    int ChangeColorIndex(int colorIndex);
    int Finish() { return 1; }

    std::shared_ptr<const CUser> UserSnapshot() const { return m_user.Get(); }
    // Called with the new snapshot after every change, on the changing thread.
    int AddUserListener(UserListener listener) { return m_user.AddListener(std::move(listener)); }
    void RemoveUserListener(int token) { m_user.RemoveListener(token); }

    // Where the last Initialize kept an unreadable user file; empty when it kept none.
    const std::string& GetMovedAsidePath() const { return m_strMovedAside; }

private:
    friend class CCoreContext;
    CUserManager() = default;

    int ReplaceWithDefault();
    int CreateDefaultFile();
    int SaveAndPublish();
    void Publish();

    std::string m_strPath;
    pugi::xml_document m_doc;
    std::string m_strMovedAside;
    CPublishedValue<CUser> m_user;
};

}  // namespace TrovCore
