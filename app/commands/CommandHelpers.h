// One blocking helper per single member command: it begins the command, waits for its end
// without polling (CommandWait.h), reports an error through the caller's sink, and returns
// the command's result code (0 success; protocol codes of core/protocol/Codes.h). Plain
// blocking calls for worker threads and tools; windows run them on a worker and show the
// report that the sink hands them.
//
// Every helper takes the member's IPv4 text ("127.0.0.1" for this PC; paths are relative to
// the member's shared drive) and HelperOptions. A set cancel flag, before or during the
// wait, ends the command and makes the helper return 0 with no output and no report. Outputs
// are filled only on success; otherwise they are empty or zero.
//
// Errors reach the sink as a report whose caption is the caller's title, or the helper's
// default caption when the title is empty. Which helpers report: RunGetFileList always;
// RunGetFileProperty, RunDeleteFile, RunGetFileSystem and RunGetDiskCapacity never; the
// others when showErrors is set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/protocol/FileProperty.h"
#include "core/socket/SocketConnecter.h"
#include "shared/Constants.h"

namespace TrovApp {

// What an error box shows: the caption and the message chosen by the result code.
struct CommandErrorReport {
    uint32_t code = 0;
    std::string caption;
    uint32_t textId = 0;  // catalogue number of text
    std::string text;
};
using CommandErrorSink = std::function<void(const CommandErrorReport&)>;

struct HelperOptions {
    std::string title;         // caption of an error report; empty: the helper's default
    CommandErrorSink onError;  // where errors are shown; none: nowhere
    bool showErrors = false;   // for the helpers that report only when asked
    const Socket::CancelFlag* cancel = nullptr;
    uint32_t port = TrovGlobal::PROTOCOL_PORT;  // the member's port
};

// Hands the report for code, with the given caption, to sink (when there is one).
void ShowCommandError(uint32_t code, const std::string& caption, const CommandErrorSink& sink);

// Lists a folder (or the boxes, by listFlag: CGetFileListCommand::MODE_*); runs on the
// calling thread. Output: the list text.
uint8_t RunGetFileList(const std::string& ip, uint8_t listFlag, const std::string& folder,
                       std::string& listText, const HelperOptions& opt = {});

// Searches the folder's tree on the member for names matching query (the search box's
// language). Output: the result text (FileListText.h reads it). Reports when showErrors is set.
uint8_t RunSearchFile(const std::string& ip, const std::string& folder, const std::string& query,
                      std::string& resultText, const HelperOptions& opt);

// Creates an empty file (kind 1) of the given size or a folder (kind 2). With makeUnique the
// member picks the first free name; chosenName is then that name.
uint8_t RunCreateFile(const std::string& ip, bool makeUnique, bool overwrite, uint8_t kind,
                      uint64_t size, const std::string& path, std::string& chosenName,
                      const HelperOptions& opt = {});

// Renames the item at oldPath to newName (in the same folder).
uint8_t RunRenameFile(const std::string& ip, const std::string& oldPath, const std::string& newName,
                      const HelperOptions& opt = {});

// The 48-byte property record of a file or folder (counts of a folder at all depths).
uint8_t RunGetFileProperty(const std::string& ip, const std::string& path,
                           TrovCore::StFileProperty& property, const HelperOptions& opt = {});

// Kind of the item: 1 file, 2 folder. blocking runs the command on the calling thread
// (without a cancel flag only: a flag needs the command on a thread of its own).
uint8_t RunGetFileType(const std::string& ip, const std::string& path, uint8_t& kind, bool blocking,
                       const HelperOptions& opt = {});

// Deletes a file (kind 1) or an empty folder (kind 2).
uint8_t RunDeleteFile(const std::string& ip, const std::string& path, uint8_t kind,
                      const HelperOptions& opt = {});

// Makes a shortcut at linkPath to target; mode is CCreateLinkCommand::MODE_*.
uint8_t RunCreateLink(const std::string& ip, const std::string& target, const std::string& linkPath,
                      uint32_t mode, const HelperOptions& opt = {});

// The target of a shortcut, relative to the member's shared drive.
uint8_t RunGetLinkInfo(const std::string& ip, const std::string& path, std::string& target,
                       const HelperOptions& opt = {});

// Whether the path exists. blocking as for RunGetFileType.
uint8_t RunCheckFileExist(const std::string& ip, const std::string& path, bool& exists,
                          bool blocking, const HelperOptions& opt = {});

// The member-information text.
uint8_t RunGetMemberInfo(const std::string& ip, std::string& info, const HelperOptions& opt = {});

// The file-system name of the path's volume, for example "FAT32"; runs on the calling thread.
uint8_t RunGetFileSystem(const std::string& ip, const std::string& path, std::string& fileSystem,
                         const HelperOptions& opt = {});

// Total and free bytes of the path's volume.
uint8_t RunGetDiskCapacity(const std::string& ip, const std::string& path, uint64_t& total,
                           uint64_t& freeBytes, const HelperOptions& opt = {});

}  // namespace TrovApp
