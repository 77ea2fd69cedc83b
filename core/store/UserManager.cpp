// TrovCore::CUserManager (see UserManager.h). The file holds one "user" element with the
// attributes "id", "name", "password" and "color_index"; every change saves it whole, by
// atomic replacement.
#include "core/store/UserManager.h"

#include "core/context/CoreContext.h"
#include "core/store/StoreFile.h"
#include "core/store/StoreValues.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/misc/WinTypes.h"

namespace TrovCore {

namespace {

// Holds all four attributes, with an empty id and name. CreateDefaultFile fills in the id and name
// before its single save, so Correct later finds no attribute missing.
constexpr const char* kDefaultDocument =
    "<?xml version=\"1.0\" ?><user id=\"\" name=\"\" password=\"\" color_index=\"0\"/>";
constexpr const char* kDefaultUserName = "user";
constexpr const char* kUnnamedPrefix = "TrovUser";
constexpr int kMaxColorIndex = 7;  // the eight cells of the account palette

// Skips the declaration and any other non-element node at document level. An empty node means
// there is no user; its attributes then read as empty strings, so Publish publishes a user with
// empty fields and colour 0.
pugi::xml_node FirstElement(const pugi::xml_document& doc) {
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element)
            return n;
    }
    return pugi::xml_node();
}

// A new member id: milliseconds since 1601-01-01 UTC, as decimal text.
std::string NewUserID() {
    // FILETIME ticks are 100-nanosecond units, so dividing by 10000 gives milliseconds: 25000
    // ticks become "2".
    const uint64_t ticks =
        TrovUtil::CMisc::FileTimeToUINT64(TrovUtil::CMisc::GetSystemTimeAsFileTime());
    return std::to_string(ticks / 10000);
}

}  // namespace

CUserManager& CUserManager::Instance() {
    return CCoreContext::Current().User();
}

// Resetting the path and the moved-aside path first keeps a second call from reporting an earlier
// run's file. The result is Correct's result when the load succeeds, 0 when memory runs out, and
// ReplaceWithDefault's result for every other load result, including a missing file.
int CUserManager::Initialize(const std::string& path) {
    m_strPath = path;
    m_strMovedAside.clear();
    int result = 0;
    switch (StoreFile::Load(path, m_doc)) {
        case StoreFile::LoadResult::Ok:
            result = Correct();
            break;
        case StoreFile::LoadResult::OutOfMemory:
            // Nothing is wrong with the file: it stays as it is.
            TROV_LOG_ERROR("user file \"%s\" not loaded: out of memory", path.c_str());
            break;
        default:
            result = ReplaceWithDefault();
            break;
    }
    // Clears the hidden attribute only when it can be read and is set; a failed attribute read
    // leaves the file as it is.
    uint32_t attrs = 0;
    if (TrovUtil::Fs::GetAttributes(path, attrs) == 0 &&
        (attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN) != 0) {
        TrovUtil::Fs::SetHidden(path, false);
    }
    // Publishing runs on every path, including failures, so readers always see what the document
    // holds, even when that is an empty user.
    Publish();
    return result;
}

// Repairs happen in memory only; they reach the disk with the next successful save. An
// out-of-range colour such as 9 or -1 becomes "0". Returns 1 unless the id is missing, in which
// case the result comes from ReplaceWithDefault.
int CUserManager::Correct() {
    pugi::xml_node user = FirstElement(m_doc);
    if (!user || !user.attribute("id")) {
        const int result = ReplaceWithDefault();
        // ReplaceWithDefault does not publish, so the replacement is published here.
        Publish();
        return result;
    }
    const std::string id = user.attribute("id").value();
    if (!user.attribute("name"))
        user.append_attribute("name").set_value((kUnnamedPrefix + id).c_str());
    if (!user.attribute("password"))
        user.append_attribute("password").set_value("");
    if (!user.attribute("color_index"))
        user.append_attribute("color_index").set_value("0");
    const int color = StoreValues::ReadInt(user.attribute("color_index"));
    if (color < 0 || color > kMaxColorIndex)
        user.attribute("color_index").set_value("0");
    Publish();
    return 1;
}

// The user's earlier identity is kept under a new name before the default replaces it.
int CUserManager::ReplaceWithDefault() {
    // Only an existing file is moved aside; a missing one goes straight to creation.
    if (StoreFile::Exists(m_strPath)) {
        std::string aside;
        if (!StoreFile::MoveAside(m_strPath, StoreFile::kReadErrorSuffix, aside)) {
            TROV_LOG_ERROR("user file \"%s\" is unusable and cannot be kept aside; left as it is",
                           m_strPath.c_str());
            // When the move fails, the file stays untouched, m_strMovedAside stays empty and the
            // emptied document publishes a user with empty fields.
            m_doc.reset();
            return 0;
        }
        m_strMovedAside = aside;
        TROV_LOG_ERROR("user file \"%s\" is unusable; kept as \"%s\", a new identity is created",
                       m_strPath.c_str(), aside.c_str());
    }
    return CreateDefaultFile();
}

int CUserManager::CreateDefaultFile() {
    // If the built-in text fails to parse, 0 is returned and nothing is saved.
    if (!StoreFile::Parse(kDefaultDocument, m_doc))
        return 0;
    pugi::xml_node user = FirstElement(m_doc);
    // kDefaultDocument already has these attributes, so the lookups find them without appending.
    user.attribute("id").set_value(NewUserID().c_str());
    user.attribute("name").set_value(kDefaultUserName);
    // One save of the finished document: a file with an empty id never exists.
    const uint32_t code = StoreFile::Save(m_strPath, m_doc);
    if (code != 0) {
        TROV_LOG_ERROR("user file \"%s\" not created (%s)", m_strPath.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
        return 0;
    }
    TROV_LOG_INFO("user file \"%s\" created", m_strPath.c_str());
    return 1;
}

// If the id is unchanged, 1 is returned without saving or publishing. If there is no user element,
// 0 is returned.
int CUserManager::ChangeUserID(const std::string& id) {
    pugi::xml_node user = FirstElement(m_doc);
    if (!user)
        return 0;
    if (id == user.attribute("id").value())
        return 1;
    if (!StoreValues::SetOrAppend(user, "id", id))
        return 0;
    return SaveAndPublish();
}

// There is no equality check here: the same name is saved again. A missing user element makes
// SetOrAppend fail, giving 0.
int CUserManager::ChangeUserName(const std::string& name) {
    pugi::xml_node user = FirstElement(m_doc);
    if (!StoreValues::SetOrAppend(user, "name", name))
        return 0;
    return SaveAndPublish();
}

// The colour is not range-checked here; it is stored as decimal text, with 3 stored as "3".
// Correct resets out-of-range values only when it runs.
int CUserManager::ChangeColorIndex(int colorIndex) {
    pugi::xml_node user = FirstElement(m_doc);
    if (!StoreValues::SetOrAppend(user, "color_index", std::to_string(colorIndex)))
        return 0;
    return SaveAndPublish();
}

// The change is published at once; when the save fails it exists in memory only.
int CUserManager::SaveAndPublish() {
    Publish();
    const uint32_t code = StoreFile::Save(m_strPath, m_doc);
    if (code != 0) {
        TROV_LOG_ERROR("user file \"%s\" not saved (%s)", m_strPath.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
        return 0;
    }
    return 1;
}

// Every attribute is read from the current document. A missing attribute reads as empty, and the
// colour goes through ReadInt's saturation.
void CUserManager::Publish() {
    const pugi::xml_node user = FirstElement(m_doc);
    m_user.Publish(CUser(user.attribute("id").value(), user.attribute("name").value(),
                         user.attribute("password").value(),
                         StoreValues::ReadInt(user.attribute("color_index"))));
}

}  // namespace TrovCore
