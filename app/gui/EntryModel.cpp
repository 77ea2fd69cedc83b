// The member view's table of entries.
#include "app/gui/EntryModel.h"

#include <QFileIconProvider>
#include <QHash>
#include <QLocale>
#include <QMimeDatabase>

#include <algorithm>
#include <unordered_map>

#include "app/gui/GuiText.h"
#include "app/gui/MemberViewParts.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextFolderKind = 10136, kTextFileKind = 10137;
// One header text id per column, in the order of Column.
constexpr uint32_t kHeaderTexts[CEntryModel::kColumns] = {10940, 10941, 10942, 10943, 10944};

}  // namespace

// Rows share one Kind per suffix (or the single folder Kind) by pointer, rather than holding their
// own icon and type.
struct CEntryModel::Kind {
    QIcon icon;
    QString type;
};

namespace {

using Kind = CEntryModel::Kind;

// A file's icon and type by its suffix (from the first dot after the first character). The
// type database matches names through patterns that are slow to evaluate one name at a
// time, so each suffix is looked up once. GUI thread only.
const Kind& KindOf(const QString& name) {
    static const QFileIconProvider icons;
    static const QMimeDatabase mimes;
    static QHash<QString, Kind> kinds;
    // The search starts at index 1, so a leading dot is not a suffix: ".profile" has no key,
    // "Notes.TXT" has ".txt" and "a.tar.gz" has ".tar.gz".
    const int dot = name.indexOf('.', 1);
    const QString key = dot > 0 ? name.mid(dot).toLower() : QString();
    auto it = kinds.find(key);
    if (it == kinds.end()) {
        // Without a suffix the type stays invalid, which gives the generic file icon and the
        // catalogue's file text; otherwise the type is matched by the name's extension only, not
        // by content.
        const QMimeType mime = key.isEmpty()
                                   ? QMimeType()
                                   : mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        // When the theme has no icon of the type's name, the provider's generic file icon is used.
        Kind k{QIcon::fromTheme(mime.iconName(), icons.icon(QFileIconProvider::File)),
               !mime.isValid() || mime.isDefault() ? UiText(kTextFileKind) : mime.comment()};
        it = kinds.insert(key, k);
    }
    return *it;
}

const Kind& FolderKind() {
    static const Kind k{QFileIconProvider().icon(QFileIconProvider::Folder),
                        UiText(kTextFolderKind)};
    return k;
}

}  // namespace

CEntryModel::CEntryModel(QObject* parent) : QAbstractTableModel(parent) {}

const CEntryModel::Kind& CEntryModel::KindOfRow(const Row& r) {
    // Filled on first use; kind is mutable so that data() and sorting, which only read the row,
    // can cache it.
    if (r.kind == nullptr)
        r.kind = r.entry.folder ? &FolderKind() : &KindOf(r.name);
    return *r.kind;
}

CEntryModel::Prepared CEntryModel::Prepare(std::vector<TrovApp::FileListEntry> entries,
                                           std::vector<std::string> paths, int column,
                                           Qt::SortOrder order) {
    Prepared p;
    p.rows.reserve(entries.size());
    // paths[i] belongs to entries[i]; paths needs at least as many elements as entries.
    for (size_t i = 0; i < entries.size(); ++i) {
        Row r;
        r.entry = std::move(entries[i]);
        // Children are not shown in the table, so they are dropped to keep each row small.
        r.entry.children.clear();
        r.path = std::move(paths[i]);
        r.name = QString::fromStdString(r.entry.name);
        // The case-folded key lets the name order ignore case: "apple" sorts before "Banana".
        r.key = r.name.toCaseFolded();
        p.rows.push_back(std::move(r));
    }
    std::vector<TrovApp::FileListEntry>().swap(entries);
    p.sortColumn = column;
    p.order = order;
    // A type order needs each row's Kind from the GUI thread's cache, so it is skipped here and
    // sortColumn -1 marks the rows as unsorted; SetPrepared then finds that this differs from the
    // model's column and sorts them.
    if (column != kType)
        SortRows(p.rows, column, order);
    else
        p.sortColumn = -1;  // not sorted yet
    return p;
}

CEntryModel::Prepared CEntryModel::PrepareListing(std::vector<TrovApp::FileListEntry> entries,
                                                  const std::string& folder, bool search,
                                                  bool showHidden, int column,
                                                  Qt::SortOrder order) {
    std::vector<TrovApp::FileListEntry> shown;
    std::vector<std::string> paths;
    shown.reserve(entries.size());
    paths.reserve(entries.size());
    for (TrovApp::FileListEntry& e : entries) {
        // Hidden means the hidden attribute or a name starting with a dot; such entries and their
        // paths are left out together, so shown and paths stay parallel.
        if (!showHidden && (e.hidden || (!e.name.empty() && e.name[0] == '.')))
            continue;
        paths.push_back(search ? ViewParts::SearchResultPath(e) : ViewParts::JoinWire(folder, e.name));
        shown.push_back(std::move(e));
    }
    std::vector<TrovApp::FileListEntry>().swap(entries);
    return Prepare(std::move(shown), std::move(paths), column, order);
}

void CEntryModel::SetPrepared(Prepared prepared, bool editable) {
    beginResetModel();
    m_rows = std::move(prepared.rows);
    m_bEditable = editable;
    // Rows were ordered for the column and order given to Prepare; if the user re-sorted since, or
    // a type order was deferred, they are sorted again here, inside the reset.
    if (prepared.sortColumn != m_nSortColumn || prepared.order != m_sortOrder)
        SortRows();
    endResetModel();
}

void CEntryModel::SetEntries(std::vector<TrovApp::FileListEntry> entries,
                             std::vector<std::string> paths, bool editable) {
    SetPrepared(Prepare(std::move(entries), std::move(paths), m_nSortColumn, m_sortOrder),
                editable);
}

// Exact, case-sensitive match, scanning from the top: the first row with that name wins.
int CEntryModel::Find(const QString& name) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

int CEntryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CEntryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant CEntryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& r = m_rows[static_cast<size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            switch (column) {
                case kName:
                    return r.name;
                case kSize:
                    // Folders have no size text; a file's size is formatted in the current locale.
                    return r.entry.folder
                               ? QString()
                               : QLocale().formattedDataSize(static_cast<qint64>(r.entry.size));
                case kModified:
                    return ViewParts::ShownTime(r.entry.utime);
                case kType:
                    return KindOfRow(r).type;
                case kLocation:
                    // The location column shows the folder holding the entry, taken from its wire
                    // path.
                    return ViewParts::ShownPath(ViewParts::ParentWire(r.path));
            }
            return {};
        case Qt::DecorationRole:
            return column == kName ? QVariant(KindOfRow(r).icon) : QVariant();
        case Qt::TextAlignmentRole:
            return column == kSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        case kFolderRole:
            return r.entry.folder;
        case kPathRole:
            return QString::fromStdString(r.path);
        case kTimeRole:
            return static_cast<qulonglong>(r.entry.utime);
        case kBytesRole:
            return static_cast<qulonglong>(r.entry.folder ? 0 : r.entry.size);
    }
    return {};
}

QVariant CEntryModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return {};
    return UiText(kHeaderTexts[section]);
}

Qt::ItemFlags CEntryModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The invalid index (the view's empty area) and folder rows accept drops; every row can be
    // dragged.
    if (!index.isValid())
        return f | Qt::ItemIsDropEnabled;
    f |= Qt::ItemIsDragEnabled;
    if (m_rows[static_cast<size_t>(index.row())].entry.folder)
        f |= Qt::ItemIsDropEnabled;
    // Only the name cell is editable, and only when SetEntries or SetPrepared allowed editing.
    if (m_bEditable && index.column() == kName)
        f |= Qt::ItemIsEditable;
    return f;
}

bool CEntryModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != kName)
        return false;
    // The model itself is never changed: a different name is handed on as renameRequested and
    // false is returned; an unchanged name sends nothing.
    const QString before = m_rows[static_cast<size_t>(index.row())].name;
    if (value.toString() != before)
        emit renameRequested(before, value.toString());
    return false;  // the listing after the rename shows the new name
}

void CEntryModel::sort(int column, Qt::SortOrder order) {
    m_nSortColumn = column;
    m_sortOrder = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are remembered by the path of their row, since sorting moves rows.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::string> paths;
    for (const QModelIndex& i : before)
        paths.push_back(m_rows[static_cast<size_t>(i.row())].path);
    SortRows();
    std::unordered_map<std::string, int> rowOf;
    // The path lookup is built only when some index must be moved; on equal paths, emplace keeps
    // the first row.
    if (!before.isEmpty()) {
        for (size_t r = 0; r < m_rows.size(); ++r)
            rowOf.emplace(m_rows[r].path, static_cast<int>(r));
    }
    QModelIndexList after;
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto it = rowOf.find(paths[i]);
        // An index whose path is no longer found becomes invalid; the others keep their column at
        // the row's new place.
        after << (it == rowOf.end() ? QModelIndex()
                                    : index(it->second, before[static_cast<int>(i)].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Folders before files in either order; within them by the column, then by name.
void CEntryModel::SortRows(std::vector<Row>& rows, int column, Qt::SortOrder order) {
    const bool descending = order == Qt::DescendingOrder;
    // The comparator reads a.kind and b.kind for a type order, so every row's Kind is looked up
    // before sorting.
    if (column == kType) {
        for (const Row& r : rows)
            KindOfRow(r);  // the types, from the GUI thread's cache
    }
    // An order of indices, then the rows moved once: rows are large to move.
    std::vector<uint32_t> perm(rows.size());
    for (uint32_t i = 0; i < perm.size(); ++i)
        perm[i] = i;
    // Stable, so rows that are equal in column and name keep their incoming order.
    std::stable_sort(perm.begin(), perm.end(), [&](uint32_t ia, uint32_t ib) {
        const Row& a = rows[ia];
        const Row& b = rows[ib];
        // Folders come first whatever the order: this check comes before descending is applied.
        if (a.entry.folder != b.entry.folder)
            return a.entry.folder;
        int c = 0;
        switch (column) {
            case kSize:
                c = a.entry.size < b.entry.size ? -1 : a.entry.size > b.entry.size ? 1 : 0;
                break;
            case kModified:
                c = a.entry.utime < b.entry.utime ? -1 : a.entry.utime > b.entry.utime ? 1 : 0;
                break;
            case kType:
                c = a.kind->type.localeAwareCompare(b.kind->type);
                break;
            case kLocation:
                // Locations compare byte by byte, without regard to locale or case.
                c = a.path.compare(b.path) < 0 ? -1 : a.path == b.path ? 0 : 1;
                break;
            default:
                break;
        }
        if (c == 0)
            c = a.key.compare(b.key);
        // Descending flips only the column and name comparison: sizes 5 and 9 give c = -1, so 9
        // comes first when descending, yet folders stay on top.
        return descending ? c > 0 : c < 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (uint32_t i : perm)
        sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

}  // namespace TrovGui
