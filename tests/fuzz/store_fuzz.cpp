// libFuzzer target: arbitrary bytes as one of the local store files, loaded by the real
// store class. The first byte picks the store (user, boxes, box order, a chat day file,
// Wi-Fi data); the rest is the file. After the load the store is changed, saved and loaded
// again: the change must come back (the round trip), whatever the damaged file held.
// Works in a temporary folder that is emptied before every input.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "core/store/ChatMsgManager.h"
#include "core/store/StoreFile.h"
#include "core/store/UserManager.h"
#include "core/store/WLanConnInfoManager.h"
#include "util/log/Logger.h"

namespace {

// Stays empty until the first input creates the folder, so RemoveRoot does nothing when no input
// ever ran.
std::string g_root;  // the temporary folder; "work" below it is emptied for every input

// Aborting makes libFuzzer record the current input as a crash, so a broken round trip is kept
// like any other failure.
void Check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "store round trip failed: %s\n", what);
        abort();
    }
}

// Callback for nftw; with FTW_DEPTH each folder is visited after its contents, so remove() finds
// it already empty.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

void RemoveTree(const std::string& path) {
    // FTW_PHYS removes a link itself instead of following it; a missing path only makes nftw fail,
    // and no caller checks the result.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void RemoveRoot() {
    if (!g_root.empty())
        RemoveTree(g_root);
}

// The first call creates the root folder, silences logging and registers its removal at exit;
// every call then deletes "work" and makes it again, so no file from the previous input is loaded.
std::string FreshWork() {
    if (g_root.empty()) {
        TrovUtil::Logger::logLev = -1;  // no log files from fuzzing
        const char* base = getenv("TMPDIR");
        // mkdtemp rewrites the trailing XXXXXX in place, so the name is copied into a writable,
        // NUL-terminated buffer.
        std::string tmpl = std::string(base ? base : "/tmp") + "/quillora-store-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr)
            abort();
        g_root = buf.data();
        atexit(RemoveRoot);
    }
    const std::string work = g_root + "/work";
    // On the first input "work" does not exist yet and this removes nothing.
    RemoveTree(work);
    mkdir(work.c_str(), 0700);
    return work;
}

// With size 0 (an input of only the selector byte) this leaves an empty file, which the loaders
// must also handle.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The new name holds XML special characters and a two-byte UTF-8 letter, so the save must escape
// them for the reload to return the same text. If the change is refused, nothing is compared.
void User(const std::string& work, const uint8_t* data, size_t size) {
    const std::string path = work + "/User.xml";
    WriteFile(path, data, size);
    auto& users = TrovCore::CUserManager::Instance();
    users.Initialize(path);
    users.Correct();
    const TrovCore::CUser before = users.GetUser();
    const std::string name = "Fuzz <&\"'> N\xc3\xa4me";
    if (!users.ChangeUserName(name))
        return;
    users.Initialize(path);
    Check(users.GetUser().GetName() == name, "user name");
    Check(users.GetUser().GetID() == before.GetID(), "user id");
    Check(users.GetUser().GetColorIndex() == before.GetColorIndex(), "user colour");
}

// The round trip must bring back the new box and keep the name and open state of every box read
// from the damaged file.
void Boxes(const std::string& work, const uint8_t* data, size_t size) {
    const std::string path = work + "/Box.xml";
    const std::string drive = work + "/drive";
    mkdir(drive.c_str(), 0700);
    WriteFile(path, data, size);
    auto& boxes = TrovCore::CBoxManager::Instance();
    boxes.Initialize(path, drive);
    std::vector<TrovCore::CBox> before;
    boxes.GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0, before);
    if (!boxes.CreateBox("fuzz box", 1))
        return;
    boxes.Initialize(path, drive);
    std::vector<TrovCore::CBox> after;
    boxes.GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0, after);
    Check(boxes.HasBoxExisted("fuzz box") != 0, "new box");
    for (const TrovCore::CBox& b : before) {
        // A box already called "fuzz box" in the file is left out of the comparison, because the
        // create touches that name.
        if (b.GetName() == "fuzz box")
            continue;
        bool found = false;
        for (const TrovCore::CBox& a : after)
            found = found || (a.GetName() == b.GetName() && a.IsOpen() == b.IsOpen());
        Check(found, "box kept");
    }
}

void BoxOrder(const std::string& work, const uint8_t* data, size_t size) {
    const std::string path = work + "/BoxOrder";
    WriteFile(path, data, size);
    auto& order = TrovCore::CBoxOrderManager::Instance();
    order.Initialize(path);
    std::vector<std::string> names = order.GetBoxes();
    names.push_back("fuzz box");
    // Finish is called even when the update failed, so the store is closed before the next input
    // reuses it.
    const bool updated = order.UpdateBoxes(names) != 0;
    order.Finish();
    if (!updated)
        return;
    order.Initialize(path);
    // The comparison is exact, so duplicates or order read from the damaged file must survive the
    // save as they were.
    Check(order.GetBoxes() == names, "box order");
    order.Finish();
}

void ChatDay(const std::string& work, const uint8_t* data, size_t size) {
    auto& chat = TrovCore::CChatMsgManager::Instance();
    // A fixed clock makes DayFilePath and AddMsg refer to the same day file.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    chat.SetClock([when] { return when; });
    const std::string folder = work + "/ChatMessages";
    if (!chat.Initialize(folder))
        return;
    const std::string path = chat.DayFilePath(when);
    // The damaged bytes are written after Initialize, at the path AddMsg will append to.
    WriteFile(path, data, size);
    TrovCore::CChatMsg msg;
    msg.m_strFromID = "id-1";
    msg.m_strFromName = "From <&>";
    msg.m_strToID = "id-2;id-3";
    msg.m_strToName = "B\xc3\xa4r;\"C\"";
    msg.m_strText = "text with <tags> & 'quotes'";
    msg.m_strDateTime = "133000000000000000";
    if (!chat.AddMsg(msg))
        return;
    pugi::xml_document doc;
    Check(TrovCore::StoreFile::Load(path, doc) == TrovCore::StoreFile::LoadResult::Ok,
          "day file loads");
    pugi::xml_node last;
    // Only element nodes count, so a trailing comment or text node in the damaged file cannot hide
    // the new message.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element)
            last = n;
    }
    Check(last && std::string(last.attribute("text").value()) == msg.m_strText &&
              std::string(last.attribute("to_name").value()) == msg.m_strToName &&
              std::string(last.attribute("from_name").value()) == msg.m_strFromName,
          "chat message");
}

// The lookup of "Home" only exercises GetInfo on the damaged data; its result is not checked.
void WLan(const std::string& work, const uint8_t* data, size_t size) {
    const std::string path = work + "/WLanConnInfo.xml";
    WriteFile(path, data, size);
    auto& wlan = TrovCore::CWLanConnInfoManager::Instance();
    wlan.Initialize(path);
    TrovCore::CWLanConnInfo probe;
    probe.SetSSID("Home");
    wlan.GetInfo(probe);
    TrovCore::CWLanConnInfo info;
    info.SetSSID("fuzz <net>");
    info.SetPassword("pass & \"phrase\"");
    if (!wlan.AddOrUpdateInfo(info))
        return;
    wlan.Initialize(path);
    TrovCore::CWLanConnInfo back;
    back.SetSSID("fuzz <net>");
    wlan.GetInfo(back);
    Check(back.GetPassword() == info.GetPassword(), "Wi-Fi pass phrase");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string work = FreshWork();
    // The remainder by 5 chooses the store, e.g. a first byte of 7 gives 2 and tests the box
    // order; 4 falls to the default case and tests the Wi-Fi data.
    switch (data[0] % 5) {
        case 0:
            User(work, data + 1, size - 1);
            break;
        case 1:
            Boxes(work, data + 1, size - 1);
            break;
        case 2:
            BoxOrder(work, data + 1, size - 1);
            break;
        case 3:
            ChatDay(work, data + 1, size - 1);
            break;
        default:
            WLan(work, data + 1, size - 1);
            break;
    }
    return 0;
}
