// The member view's table of entries: rows made and put in order on another thread (as a
// listing's worker does) equal the rows the model makes itself; hidden entries stay out;
// every column sorts folders first in either order; a change of order while rows were being
// made is applied when they are shown.
#include <gtest/gtest.h>

#include <thread>

#include "app/gui/EntryModel.h"

namespace {

using TrovGui::CEntryModel;

TrovApp::FileListEntry Entry(const std::string& name, bool folder, uint64_t size, uint64_t utime,
                             bool hidden = false) {
    TrovApp::FileListEntry e;
    e.name = name;
    e.folder = folder;
    e.size = size;
    e.utime = utime;
    e.hidden = hidden;
    return e;
}

std::vector<TrovApp::FileListEntry> Sample() {
    return {Entry("b.txt", false, 30, 5),       Entry("A.png", false, 10, 7),
            Entry("zeta", true, 0, 1),           Entry("alpha", true, 0, 9),
            Entry(".dotfile", false, 1, 1),      Entry("secret", false, 1, 1, true),
            Entry("c.TXT", false, 20, 6)};
}

std::vector<std::string> Names(const CEntryModel& m) {
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.push_back(m.RowAt(r).entry.name);
    return out;
}

TEST(EntryModel, RowsPreparedOnAnotherThreadInEveryOrder) {
    using Names_ = std::vector<std::string>;
    struct Case {
        int column;
        Qt::SortOrder order;
        Names_ expected;
    };
    const Case cases[] = {
        {CEntryModel::kName, Qt::AscendingOrder, {"alpha", "zeta", "A.png", "b.txt", "c.TXT"}},
        {CEntryModel::kName, Qt::DescendingOrder, {"zeta", "alpha", "c.TXT", "b.txt", "A.png"}},
        {CEntryModel::kSize, Qt::AscendingOrder, {"alpha", "zeta", "A.png", "c.TXT", "b.txt"}},
        {CEntryModel::kModified, Qt::DescendingOrder, {"alpha", "zeta", "A.png", "c.TXT", "b.txt"}},
    };
    for (const Case& c : cases) {
        CEntryModel::Prepared prepared;
        std::thread worker([&] {
            prepared = CEntryModel::PrepareListing(Sample(), "box", false, false, c.column, c.order);
        });
        worker.join();
        CEntryModel model;
        model.sort(c.column, c.order);
        model.SetPrepared(std::move(prepared), true);
        EXPECT_EQ(Names(model), c.expected) << c.column << " " << c.order;
        EXPECT_EQ(model.RowAt(0).path, "box\\" + c.expected[0]);
        // The model's own fill gives the same rows.
        CEntryModel direct;
        direct.sort(c.column, c.order);
        std::vector<TrovApp::FileListEntry> shown;
        std::vector<std::string> paths;
        for (auto& e : Sample()) {
            if (!e.hidden && e.name[0] != '.') {
                paths.push_back("box\\" + e.name);
                shown.push_back(e);
            }
        }
        direct.SetEntries(std::move(shown), std::move(paths), true);
        EXPECT_EQ(Names(direct), c.expected);
    }
}

TEST(EntryModel, OrderChangedWhileRowsWereMadeAndTypeOrder) {
    // Rows made for the name order; meanwhile the user sorted by size, descending.
    CEntryModel::Prepared prepared = CEntryModel::PrepareListing(
        Sample(), "", false, false, CEntryModel::kName, Qt::AscendingOrder);
    CEntryModel model;
    model.sort(CEntryModel::kSize, Qt::DescendingOrder);
    model.SetPrepared(std::move(prepared), false);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"zeta", "alpha", "b.txt", "c.TXT", "A.png"}));
    // By type: types come from the GUI thread, so a type order is made when shown.
    CEntryModel::Prepared byType =
        CEntryModel::PrepareListing(Sample(), "", false, false, CEntryModel::kType,
                                                              Qt::AscendingOrder);
    CEntryModel typed;
    typed.sort(CEntryModel::kType, Qt::AscendingOrder);
    typed.SetPrepared(std::move(byType), false);
    ASSERT_EQ(typed.rowCount(), 5);
    EXPECT_TRUE(typed.RowAt(0).entry.folder);
    EXPECT_TRUE(typed.RowAt(1).entry.folder);
    for (int r = 3; r < typed.rowCount(); ++r) {
        const QString before = typed.data(typed.index(r - 1, CEntryModel::kType)).toString();
        const QString here = typed.data(typed.index(r, CEntryModel::kType)).toString();
        EXPECT_LE(before.localeAwareCompare(here), 0) << r;
    }
    EXPECT_FALSE(typed.data(typed.index(0, CEntryModel::kName), Qt::DecorationRole).isNull());
}

}  // namespace
