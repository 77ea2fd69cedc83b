// CItemsMimeData: items of a member view on the clipboard or in a drag. It carries the
// application's own format (the member's address, cut or copy, the items' paths on that
// member) for the views, and text/uri-list (plus the file managers' cut marker and plain
// text) for other programs. Items of this PC are offered by their real paths; items of another
// member do not exist here, so the first program that asks for their URIs has them fetched
// into a fresh temporary folder (the fetch callback starts the download and answers at once:
// no paths until the items have arrived, their paths afterwards).
#pragma once

#include <QMimeData>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TrovGui {

struct ItemsPayload {
    std::string ip;  // the member holding the items
    bool cut = false;
    std::vector<std::string> paths;  // on that member (wire paths, or absolute local paths)
};

class CItemsMimeData : public QMimeData {
    Q_OBJECT
public:
    static constexpr const char* kMime = "application/x-quillora-items";

    // localPaths: the items' absolute local paths when they are this PC's; otherwise fetch
    // gives them on demand, without waiting (empty while they are on their way, or when the
    // download failed).
    CItemsMimeData(ItemsPayload payload, QStringList localPaths,
                   std::function<QStringList()> fetch = nullptr);

    QStringList formats() const override;
    bool hasFormat(const QString& mime) const override;

    // The own format's bytes and their reading (nullopt for anything malformed).
    static QByteArray Encode(const ItemsPayload& payload);
    static std::optional<ItemsPayload> Decode(const QByteArray& bytes);
    // What a paste or drop offers: the own format, else local files by their URIs (from a
    // file manager: this PC's files; cut when the file managers' marker says so).
    static std::optional<ItemsPayload> Read(const QMimeData* data, const std::string& thisPcIp);

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override;

private:
    QStringList LocalPaths() const;

    ItemsPayload m_payload;
    mutable QStringList m_localPaths;
    std::function<QStringList()> m_fetch;
    mutable bool m_bFetched = false;
};

}  // namespace TrovGui
