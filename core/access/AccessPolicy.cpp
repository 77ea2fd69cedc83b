// The access policy's snapshots.
#include "core/access/AccessPolicy.h"

#include <algorithm>

#include "core/context/CoreContext.h"

namespace TrovCore {

namespace {
// A lone "/" is kept, and "/a//" becomes "/a".
std::string TrimTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}
}  // namespace

CAccessPolicy& CAccessPolicy::Instance() {
    return CCoreContext::Current().AccessPolicy();
}

// An empty root stays "" (no drive). "/srv/d" becomes "/srv/d/", and a root that already ends in
// '/' is not given a second one.
void CAccessPolicy::SetDrive(const std::string& root) {
    std::string r = root;
    if (!r.empty() && r.back() != '/')
        r += '/';
    m_drive.Set(std::move(r));
}

void CAccessPolicy::SetReceiveFolder(const std::string& folder) {
    m_recv.Set(folder.empty() ? std::string() : TrimTrailingSlashes(folder));
}

void CAccessPolicy::SetOpenBoxes(std::shared_ptr<const BoxList> boxes) {
    m_boxes.Set(std::move(boxes));
}

CAccessPolicy::View CAccessPolicy::Take() const {
    // Each snapshot is read once, and a missing one is replaced by a shared static empty value.
    // That keeps the View's "never null" promise.
    static const auto kEmpty = std::make_shared<const std::string>();
    static const auto kNoBoxes = std::make_shared<const BoxList>();
    View v;
    v.drive = m_drive.Get();
    v.recv = m_recv.Get();
    v.openBoxes = m_boxes.Get();
    if (!v.drive)
        v.drive = kEmpty;
    if (!v.recv)
        v.recv = kEmpty;
    if (!v.openBoxes)
        v.openBoxes = kNoBoxes;
    return v;
}

bool CAccessPolicy::View::IsOpenBox(const std::string& name) const {
    // An empty name never matches, even if the list holds an empty entry.
    return !name.empty() &&
           std::find(openBoxes->begin(), openBoxes->end(), name) != openBoxes->end();
}

}  // namespace TrovCore
