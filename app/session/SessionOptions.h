// TrovApp::SessionOptions: what a session is given before it starts. The program fills it
// from its command line; tests fill the platform seams (a fake sysfs tree, a private D-Bus,
// a dry-run daemon with its own channel prefix) and shortened timings.
#pragma once

#include <string>

#include "app/member/MemberSettings.h"
#include "app/service/ServiceControl.h"
#include "util/config/Timing.h"

namespace TrovApp {

class IAskUser;

struct SessionOptions {
    // The home folder (the program folder): settings, stores, log, mount folder.
    std::string home;
    // Flags that override the addresses and the port of the settings.
    MemberOverrides overrides;
    // Who answers questions; null: every question takes its safe default.
    IAskUser* asker = nullptr;
    // The time limits of this session (the program's defaults unless a test shortens them).
    TrovUtil::Timing timing = TrovUtil::Timing();
    // The sysfs root of the USB checks ("" the real /sys) and, when not empty, the mountinfo
    // text to use with it.
    std::string usbSysRoot;
    std::string usbMountInfo;
    // How the companion daemon is checked and started.
    ServiceControlOptions service;
    // The D-Bus address of the network manager ("" the system bus).
    std::string wlanBusAddress;
    // The name a first start (no User.xml) offers: "" the account's full name, else its
    // login name, else the user id's number.
    std::string firstRunName;
    // When not empty, the user's name at every start (the headless member's --name).
    std::string userName;
};

}  // namespace TrovApp
