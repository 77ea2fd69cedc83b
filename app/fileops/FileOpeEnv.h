// What the file-operation manager and its jobs need from the member they work for: where they
// report, whom they ask, the peer port, this PC's own address and shared drive, and how a
// removed box leaves the box store. The session fills it when it makes its manager; tests
// fill it with their own fixtures.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/Constants.h"

namespace TrovApp {

class ISessionObserver;
class IAskUser;

struct FileOpeEnv {
    ISessionObserver* events = nullptr;  // job started, progress, ended, box removed
    IAskUser* asker = nullptr;           // error questions; none: every question is cancelled
    uint32_t port = TrovGlobal::PROTOCOL_PORT;
    // This PC as its own commands address it: "127.0.0.1" always, and the loopback-server
    // address when a test or the settings give another.
    std::string loopbackIp = "127.0.0.1";
    // The port this PC's own server listens on for the jobs (0: port). The command-line
    // client serves its user's files from a private server on a port of its own.
    uint32_t localPort = 0;
    // This PC's shared drive root (absolute, with or without a trailing "/"); empty: none.
    std::function<std::string()> driveRoot;
    // Removes the box of that name from this PC's box store. Runs on the job's thread; the
    // session passes its worker here, since the box store is changed from one thread only.
    // None: the job removes it from the box store of its thread's context itself.
    std::function<void(const std::string& name)> removeBox;
    // Part files of copies (app/fileops/PartFiles.h): the journal of this PC's own local part
    // files (empty: none kept), the folders whose stale part files the manager removes when
    // it is made (a member's drive and receive folder), and the start they are older than.
    std::string partJournal;
    std::vector<std::string> partSweepFolders;
    std::chrono::system_clock::time_point startedAt{};
    // The resume records of this PC's copies (app/fileops/ResumeRecords.h; empty: none), and
    // whether this start keeps this PC's part files of killed copies (a continued copy looks
    // for its own among them).
    std::string resumeRecords;
    bool keepLocalParts = false;
};

}  // namespace TrovApp
