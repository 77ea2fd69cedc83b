// TrovCore::CAccessPolicy: what a peer may reach on this PC. It holds snapshots of the three
// roots a remote peer may use: the shared drive (only its open boxes, and the drive root for
// listings and queries), the receive folder, and the list of open boxes. The program and the
// box store publish new snapshots whenever one changes; the path resolver takes one
// consistent view per request.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/Snapshot.h"

namespace TrovCore {

class CAccessPolicy {
public:
    using BoxList = std::vector<std::string>;

    // The policy of the calling thread's member (the one TROV_DRIVE feeds and its servers
    // consult; core/context/CoreContext.h).
    static CAccessPolicy& Instance();

    // Absolute local path of the shared drive; stored with a trailing "/" ("" = none).
    void SetDrive(const std::string& root);
    // Absolute local path of the receive folder ("" = none).
    void SetReceiveFolder(const std::string& folder);
    // Names of the open boxes (top-level folders of the shared drive open to others).
    void SetOpenBoxes(std::shared_ptr<const BoxList> boxes);

    // One consistent view of the three roots.
    struct View {
        std::shared_ptr<const std::string> drive;  // never null; may be ""
        std::shared_ptr<const std::string> recv;   // never null; may be ""
        std::shared_ptr<const BoxList> openBoxes;  // never null
        bool IsOpenBox(const std::string& name) const;
    };
    View Take() const;

    std::string Drive() const { return *Take().drive; }

private:
    TrovGlobal::CSnapshot<std::string> m_drive;
    TrovGlobal::CSnapshot<std::string> m_recv;
    TrovGlobal::CSnapshot<BoxList> m_boxes;
};

}  // namespace TrovCore
