// CGateway: the adapters discovery may probe, from the replaceable adapter source.
#include <mutex>

#include "net/discovery/AdapterTable.h"
#include "util/log/Logger.h"

namespace TrovNet {

namespace {
// g_source is read by Source and replaced by SetAdapterSource, possibly from different threads, so
// both take g_sourceMutex. Source returns a shared_ptr copy, so a source replaced during a Read
// stays alive until that Read returns.
std::mutex g_sourceMutex;
std::shared_ptr<IAdapterSource> g_source;

// The Linux source is made on first use, and again after SetAdapterSource(null) has cleared
// g_source. This is how passing null restores the Linux source.
std::shared_ptr<IAdapterSource> Source() {
    std::lock_guard<std::mutex> guard(g_sourceMutex);
    if (!g_source)
        g_source = MakeLinuxAdapterSource();
    return g_source;
}
}  // namespace

void CGateway::SetAdapterSource(std::shared_ptr<IAdapterSource> source) {
    std::lock_guard<std::mutex> guard(g_sourceMutex);
    g_source = std::move(source);
}

void CGateway::GetAdapterAddresses(std::vector<_struct_IP_ADDRESS>& out, uint32_t type,
                                   const char* descPart) {
    std::vector<AdapterInfo> adapters;
    // When the table cannot be read, out is left exactly as it was.
    if (!Source()->Read(adapters)) {
        TROV_LOG_ERROR("the adapter table cannot be read");
        return;
    }
    const std::string filter = descPart != nullptr ? descPart : "";
    for (const AdapterInfo& a : adapters) {
        if (type != 0 && a.nType != type)
            continue;
        if (!filter.empty() && a.strDescription.find(filter) == std::string::npos)
            continue;
        _struct_IP_ADDRESS entry{a.strAddress, a.strMask, a.strGateway};
        // Without a gateway the device is taken to be the ".1" host of the adapter's subnet.
        if ((entry.strGateway.empty() || entry.strGateway == "0.0.0.0") &&
            entry.strIP != "0.0.0.0") {
            const size_t dot = entry.strIP.rfind('.');
            if (dot != std::string::npos)
                entry.strGateway = entry.strIP.substr(0, dot) + ".1";
        }
        if (entry.strIP.empty() || entry.strIP == "0.0.0.0")
            continue;
        if (entry.strGateway.empty() || entry.strGateway == "0.0.0.0")
            continue;
        out.push_back(std::move(entry));
    }
}

}  // namespace TrovNet
