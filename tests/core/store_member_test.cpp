// The in-memory member list: its sort order, duplicate handling, member texts, filters,
// the display list, and use from several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/store/MemberManager.h"

using TrovCore::CMember;
using TrovCore::CMemberManager;

namespace {

// One shared instance serves every test in this file. SetUp calls Initialize("") before each test,
// and the tests that follow expect to start from an empty list.
CMemberManager& Store() {
    return CMemberManager::Instance();
}

// Only id, soft type, signal and name vary. The ip is built from the id and the other fields are
// fixed, so members differ only in the sort keys under test.
CMember Make(const std::string& id, uint32_t soft, uint32_t signal, const std::string& name) {
    return CMember(id, "10.0.0." + id, name, 1, soft, 100, 50, signal, 2, "/recv", "/drive");
}

// Ids in the order GetAllMembers lists them, which is the store's list order.
std::vector<std::string> Ids() {
    std::vector<CMember> all;
    Store().GetAllMembers(all);
    std::vector<std::string> ids;
    for (const auto& m : all)
        ids.push_back(m.GetID());
    return ids;
}

class MemberStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Store().Initialize(""), 1); }
};

struct SortCase {
    const char* what;
    std::vector<CMember> added;            // in this order
    std::vector<std::string> expectedIds;  // listing order
};

TEST_F(MemberStoreTest, ListIsOrderedBySoftTypeSignalNameId) {
    // Members list ascending by soft type, then signal, then name, then id. In these cases c (1,1)
    // comes before b (1,5), which comes before a (2,3). Soft type 9 comes before 10, where text
    // would put "10" first. 'B' (0x42) comes before 'a' (0x61) and 'b'. Bytes of 0x80 and above
    // come after ASCII, as unsigned comparison gives. Ids order as "1" < "10" < "2", as code-unit
    // strings do.
    const std::vector<SortCase> cases = {
        {"soft type, then signal",
         {Make("a", 2, 3, "x"), Make("b", 1, 5, "x"), Make("c", 1, 1, "x")},
         {"c", "b", "a"}},
        {"numbers compare as numbers, not text",
         {Make("a", 10, 0, "x"), Make("b", 9, 0, "x")},
         {"b", "a"}},
        {"names by unsigned bytes: upper case first",
         {Make("1", 1, 1, "b"), Make("2", 1, 1, "a"), Make("3", 1, 1, "B")},
         {"3", "2", "1"}},
        {"names by unsigned bytes: non-ASCII after ASCII",
         {Make("1", 1, 1, "\xC3\xA9"), Make("2", 1, 1, "z")},
         {"2", "1"}},
        {"ids by UTF-16 code units",
         {Make("2", 1, 1, "n"), Make("10", 1, 1, "n"), Make("1", 1, 1, "n")},
         {"1", "10", "2"}},
        // U+1F600 is a surrogate pair (D83D ...) and sorts before U+FF01 in UTF-16, although
        // its UTF-8 bytes (F0 ...) sort after those of U+FF01 (EF ...).
        {"ids: surrogate pairs before high BMP characters",
         {Make("\xEF\xBC\x81", 1, 1, "n"), Make("\xF0\x9F\x98\x80", 1, 1, "n")},
         {"\xF0\x9F\x98\x80", "\xEF\xBC\x81"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared between cases so each case lists only its own members.
        ASSERT_EQ(Store().DeleteAllMember(), 1);
        for (const auto& m : c.added)
            ASSERT_EQ(Store().AddMember(m), 1);
        EXPECT_EQ(Ids(), c.expectedIds);
    }
}

TEST_F(MemberStoreTest, UpdateKeepsPlaceAndLaterInsertStopsAtFirstGreater) {
    ASSERT_EQ(Store().AddMember(Make("a", 1, 1, "n")), 1);
    ASSERT_EQ(Store().AddMember(Make("b", 1, 5, "n")), 1);
    // Updating "a" to signal 9 keeps its place in front of "b" (signal 5); the list is not sorted
    // again.
    ASSERT_EQ(Store().AddOrUpdateMember(Make("a", 1, 9, "n")), 1);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"a", "b"}));
    // "a" (signal 9) is now the first element greater than signal 7.
    ASSERT_EQ(Store().AddMember(Make("c", 1, 7, "n")), 1);
    // The new member goes before the first element that compares greater and no later, so a list
    // left out of order by an update stays out of order.
    EXPECT_EQ(Ids(), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(MemberStoreTest, SameMemberTwiceIsRefusedButSameTextTwiceIsKept) {
    EXPECT_EQ(Store().AddMember(Make("a", 1, 1, "n")), 1);
    // A second add with an existing id fails with 0 and leaves the first member as it was, even
    // with different fields.
    EXPECT_EQ(Store().AddMember(Make("a", 2, 2, "other")), 0);
    EXPECT_EQ(Ids(), std::vector<std::string>{"a"});

    ASSERT_EQ(Store().DeleteAllMember(), 1);
    const std::string text1 = R"(<m id="x" ip="10.0.0.1" name="n" soft_type="1"/>)";
    const std::string text2 = R"(<m id="x" ip="10.0.0.2" name="n" soft_type="1"/>)";
    EXPECT_EQ(Store().AddMember(text1), 1);
    // The text form does not check for an existing id: both "x" elements are added, the second
    // after the first because it does not compare greater.
    EXPECT_EQ(Store().AddMember(text2), 1);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"x", "x"}));
    CMember got;
    ASSERT_EQ(Store().GetMember("x", got), 1);
    // GetMember returns the first match in list order, so the ip comes from the first text.
    EXPECT_EQ(got.GetIP(), "10.0.0.1");
}

TEST_F(MemberStoreTest, TextAddsEveryElementWithValuesAsTheyStand) {
    // Each element in the text becomes a member whatever its element name.
    const std::string text =
        "<a id=\"1\" name=\"A &amp; B\" online=\"true\" soft_type=\"3\" tab_color=\"-2\"/>"
        "<b id=\"2\" online=\"0\" soft_type=\"1\"/>";
    ASSERT_EQ(Store().AddMember(text), 1);
    // "2" (soft type 1) lists before "1" (soft type 3).
    EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "1"}));
    CMember m;
    ASSERT_EQ(Store().GetMember("1", m), 1);
    // The entity is decoded, and "true" counts as online.
    EXPECT_EQ(m.GetName(), "A & B");
    EXPECT_EQ(m.GetOnlineStatus(), 1);
    // A negative colour index is taken as it stands.
    EXPECT_EQ(m.GetTabColorIndex(), -2);
    EXPECT_EQ(m.GetIP(), "");  // absent in the text: empty
    // An absent numeric attribute reads as 0.
    EXPECT_EQ(m.GetDiskTotalSize(), 0u);
}

TEST_F(MemberStoreTest, MalformedTextsChangeNothing) {
    ASSERT_EQ(Store().AddMember(Make("a", 1, 1, "n")), 1);
    // The bad texts are empty text, plain text, an unclosed tag and mismatched tags, and both add
    // forms refuse each one.
    for (const std::string bad : {"", "not xml", "<m id=\"1\"", "<m id='1'></n>"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Store().AddMember(bad), 0);
        EXPECT_EQ(Store().AddOrUpdateMember(bad), 0);
    }
    // A refused text adds nothing at all, so only "a" remains.
    EXPECT_EQ(Ids(), std::vector<std::string>{"a"});
}

TEST_F(MemberStoreTest, OnlineFilterReadsFirstCharacter) {
    // Only the first character of online decides here: "1", "true" and "Yes" count as online,
    // while a missing attribute, "0" and "no" count as offline.
    ASSERT_EQ(Store().AddMember("<m id=\"missing\"/><m id=\"zero\" online=\"0\"/>"
                                "<m id=\"true\" online=\"true\"/><m id=\"one\" online=\"1\"/>"
                                "<m id=\"yes\" online=\"Yes\"/><m id=\"no\" online=\"no\"/>"),
              1);
    std::vector<CMember> online, offline, none;
    ASSERT_EQ(Store().GetOnlineMembers(online), 1);
    ASSERT_EQ(Store().GetOfflineMembers(offline), 1);
    // GetMembers with this argument succeeds and returns nothing for these members.
    ASSERT_EQ(Store().GetMembers(7, none), 1);
    auto ids = [](const std::vector<CMember>& v) {
        std::vector<std::string> out;
        for (const auto& m : v)
            out.push_back(m.GetID());
        return out;
    };
    // Equal in every other key, so listed by id.
    EXPECT_EQ(ids(online), (std::vector<std::string>{"one", "true", "yes"}));
    EXPECT_EQ(ids(offline), (std::vector<std::string>{"missing", "no", "zero"}));
    EXPECT_TRUE(none.empty());
}

TEST_F(MemberStoreTest, TextUpdateKeepsLargeSizesAndUpdatesInPlace) {
    // The sizes exceed 32 bits: 4294967297 is 2^32 + 1, which a 32-bit field would hold as 1. The
    // soft type is the largest 32-bit value.
    const std::string text =
        R"(<m id="7" ip="10.0.0.7" name="n" online="1" soft_type="4294967295" )"
        R"(disk_total_size="5000000000" disk_free_size="4294967297" signal_scale="3" )"
        R"(tab_color="5" data_recv_path="/r" trov_drive_path="/d"/>)";
    ASSERT_EQ(Store().AddOrUpdateMember(text), 1);
    CMember m;
    ASSERT_EQ(Store().GetMember("7", m), 1);
    EXPECT_EQ(m.GetDiskTotalSize(), 5000000000ull);
    EXPECT_EQ(m.GetDiskFreeSize(), 4294967297ull);
    EXPECT_EQ(m.GetSoftType(), 4294967295u);
    EXPECT_EQ(m.GetTrovDrivePath(), "/d");

    m.SetName("renamed");
    m.SetDiskFreeSize(6000000000ull);
    // The update replaces the stored member in place rather than adding a second entry.
    ASSERT_EQ(Store().AddOrUpdateMember(m), 1);
    std::vector<CMember> all;
    Store().GetAllMembers(all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].GetName(), "renamed");
    EXPECT_EQ(all[0].GetDiskFreeSize(), 6000000000ull);
}

TEST_F(MemberStoreTest, UpdateNeverAddsAttributesAnElementLacks) {
    ASSERT_EQ(Store().AddMember("<m id=\"1\" name=\"old\"/>"), 1);  // all eleven copied
    ASSERT_EQ(Store().AddOrUpdateMember(Make("1", 1, 1, "new")), 1);
    CMember m;
    ASSERT_EQ(Store().GetMember("1", m), 1);
    EXPECT_EQ(m.GetName(), "new");
    // After the update, GetMember reports the CMember's fields, the drive path included, although
    // the text element had only id and name.
    EXPECT_EQ(m.GetTrovDrivePath(), "/drive");
}

TEST_F(MemberStoreTest, CopiesKeepEveryFieldEqualityIgnoresColourAndPaths) {
    // In this argument order, tab colour index 6 is the tenth value, after signal 5.
    const CMember m("id", "ip", "nm", 1, 2, 3, 4, 5, 6, "/recv", "/drive");
    const CMember copy(m);
    CMember assigned;
    assigned = m;
    ASSERT_EQ(Store().AddMember(m), 1);
    std::vector<CMember> all;
    Store().GetAllMembers(all);
    ASSERT_EQ(all.size(), 1u);
    // The copy constructor, assignment and the store's own copy all keep the colour and both
    // paths.
    for (const CMember* c : std::vector<const CMember*>{&copy, &assigned, &all[0]}) {
        EXPECT_EQ(c->GetTabColorIndex(), 6);
        EXPECT_EQ(c->GetDataRecvPath(), "/recv");
        EXPECT_EQ(c->GetTrovDrivePath(), "/drive");
        EXPECT_TRUE(*c == m);
    }
    CMember other(m);
    other.SetTabColorIndex(0);
    other.SetTrovDrivePath("/x");
    // Equality ignores the tab colour and the drive path.
    EXPECT_TRUE(other == m);
    other.SetSignalScale(9);
    // Equality does compare the signal scale.
    EXPECT_TRUE(other != m);
}

TEST_F(MemberStoreTest, DeleteAndGetOfMissingIds) {
    ASSERT_EQ(Store().AddMember(Make("a", 1, 1, "n")), 1);
    // Deleting an unknown id still returns 1.
    EXPECT_EQ(Store().DeleteMember("nobody"), 1);
    CMember untouched = Make("keep", 0, 0, "k");
    EXPECT_EQ(Store().GetMember("A", untouched), 0);  // ids are case-sensitive
    // A miss leaves the output member untouched.
    EXPECT_EQ(untouched.GetID(), "keep");
    EXPECT_EQ(Store().DeleteMember("a"), 1);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(MemberStoreTest, DisplayList) {
    EXPECT_EQ(Store().AddDispID("b"), 1);
    // A repeated display id is refused with 0.
    EXPECT_EQ(Store().AddDispID("b"), 0);
    EXPECT_EQ(Store().AddDispID(std::vector<std::string>{"a", "b", "c"}), 0);  // stops at b
    // Removing an id not in the display list still reports 1.
    EXPECT_EQ(Store().RemoveDispID("zzz"), 1);
    std::vector<std::string> ids;
    ASSERT_EQ(Store().GetDispIDs(ids), 1);
    // The display list keeps insertion order, not sorted order: "a" was added before the vector
    // call reached "b", and "c" never was.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a"}));
    ASSERT_EQ(Store().RemoveAllDispIDs(), 1);
    ids.clear();
    Store().GetDispIDs(ids);
    // RemoveAllDispIDs empties the list.
    EXPECT_TRUE(ids.empty());
}

TEST_F(MemberStoreTest, DiscoveryAndReadersConcurrently) {
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                // Ids include the thread number, so no two threads touch the same member.
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                Store().AddOrUpdateMember(Make(id, i % 3, i % 5, "n"));
                std::vector<CMember> all;
                Store().GetAllMembers(all);
                // i = 0, 7, …, 49 are deleted, 8 per thread.
                if (i % 7 == 0)
                    Store().DeleteMember(id);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // 50 − (50 + 6) / 7 = 50 − 8 = 42 per thread, so 4 × 42 = 168 members remain if no add or
    // delete was lost.
    EXPECT_EQ(Ids().size(), static_cast<size_t>(kThreads * (kEach - (kEach + 6) / 7)));
}

}  // namespace
