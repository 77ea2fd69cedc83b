// Items of a member view as clipboard and drag data.
#include "app/gui/ItemsMimeData.h"

#include <QUrl>

namespace TrovGui {

namespace {
const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlain = QStringLiteral("text/plain");
// The cut marker the common Linux file managers read and write.
const QString kFileManagerCopied = QStringLiteral("x-special/gnome-copied-files");
const QString kKdeCut = QStringLiteral("application/x-kde-cutselection");
}  // namespace

CItemsMimeData::CItemsMimeData(ItemsPayload payload, QStringList localPaths,
                               std::function<QStringList()> fetch)
    : m_payload(std::move(payload)),
      m_localPaths(std::move(localPaths)),
      m_fetch(std::move(fetch)),
      m_bFetched(!m_fetch) {}

QStringList CItemsMimeData::formats() const {
    // Plain text is left out for another member's items: clipboard managers read it at once,
    // which would download them on every copy.
    if (m_fetch)
        return {QString::fromLatin1(kMime), kUriList, kFileManagerCopied};
    return {QString::fromLatin1(kMime), kUriList, kFileManagerCopied, kPlain};
}

bool CItemsMimeData::hasFormat(const QString& mime) const {
    return formats().contains(mime);
}

QStringList CItemsMimeData::LocalPaths() const {
    if (!m_bFetched) {
        // The fetch answers at once: nothing until the items have arrived, then their paths.
        const QStringList paths = m_fetch();
        if (paths.isEmpty())
            return paths;
        m_bFetched = true;
        m_localPaths = paths;
    }
    return m_localPaths;
}

QVariant CItemsMimeData::retrieveData(const QString& mime, QMetaType type) const {
    if (mime == QLatin1String(kMime))
        return Encode(m_payload);
    if (hasFormat(mime) && (mime == kUriList || mime == kFileManagerCopied || mime == kPlain)) {
        const QStringList paths = LocalPaths();
        if (mime == kPlain)
            return paths.join('\n');
        QByteArray out;
        if (mime == kFileManagerCopied)
            out = m_payload.cut ? "cut" : "copy";
        for (const QString& p : paths) {
            if (!out.isEmpty())
                out += mime == kUriList ? "\r\n" : "\n";
            out += QUrl::fromLocalFile(p).toEncoded();
        }
        if (mime == kUriList && !out.isEmpty())
            out += "\r\n";
        return out;
    }
    return QMimeData::retrieveData(mime, type);
}

// One line each: the member's address, "cut" or "copy", then the paths, percent-encoded so
// that any character of a name survives.
QByteArray CItemsMimeData::Encode(const ItemsPayload& payload) {
    QByteArray out = QByteArray::fromStdString(payload.ip) + '\n' + (payload.cut ? "cut" : "copy");
    for (const std::string& p : payload.paths)
        out += '\n' + QByteArray::fromStdString(p).toPercentEncoding();
    return out;
}

std::optional<ItemsPayload> CItemsMimeData::Decode(const QByteArray& bytes) {
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 3 || lines[0].isEmpty() || (lines[1] != "cut" && lines[1] != "copy"))
        return std::nullopt;
    ItemsPayload p;
    p.ip = lines[0].toStdString();
    p.cut = lines[1] == "cut";
    for (int i = 2; i < lines.size(); ++i) {
        const QByteArray path = QByteArray::fromPercentEncoding(lines[i]);
        if (path.isEmpty() || path.contains('\0'))
            return std::nullopt;
        p.paths.push_back(path.toStdString());
    }
    return p;
}

std::optional<ItemsPayload> CItemsMimeData::Read(const QMimeData* data,
                                                 const std::string& thisPcIp) {
    if (data == nullptr)
        return std::nullopt;
    if (data->hasFormat(QLatin1String(kMime)))
        return Decode(data->data(QLatin1String(kMime)));
    if (!data->hasUrls())
        return std::nullopt;
    ItemsPayload p;
    p.ip = thisPcIp;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            p.paths.push_back(url.toLocalFile().toStdString());
    }
    if (p.paths.empty())
        return std::nullopt;
    p.cut = data->data(kFileManagerCopied).startsWith("cut") || data->data(kKdeCut) == "1";
    return p;
}

}  // namespace TrovGui
