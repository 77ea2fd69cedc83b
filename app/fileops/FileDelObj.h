// CFileDelObj: the delete job. It counts what it is to delete, then deletes each path on its
// member through the delete command: a file at once, a folder from its folder list with every
// file as it comes and every folder once its contents are gone (innermost first, the folder
// itself last). Deleting a box (a folder directly below this PC's drive) also removes it from
// the box store and reports it. Errors are asked about (retry, skip, skip all, cancel).
#pragma once

#include <string>
#include <vector>

#include "app/fileops/FileOpeObj.h"

namespace TrovApp {

class CFileDelObj : public CFileOpeObj {
public:
    CFileDelObj(const FileOpeEnv& env, std::string ip, std::vector<std::string> paths);

    void Run() override;
    // True when the member is this PC and a path lies on its shared drive.
    bool TouchesLocalDrive() const override;

private:
    void Count();
    void DeletePath(const std::string& path);
    // Deletes one item (progress first); false when it stays.
    bool DeleteItem(const std::string& path, uint8_t kind);
    void DeleteFolder(const std::string& path);
    std::string ShownFolder(const std::string& folder) const;

    std::string m_strIp;
    std::vector<std::string> m_paths;
};

}  // namespace TrovApp
