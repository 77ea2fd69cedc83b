// One record to its executor, and the log line of its outcome (see RecordDispatcher.h).
#include "tools/serviced/RecordDispatcher.h"

#include "util/log/Logger.h"

namespace TrovServiced {

// Members are built in declaration order, so m_disks exists before m_formats receives a reference
// to it.
CRecordDispatcher::CRecordDispatcher(bool dryRun, const ServicedConfig& config)
    : m_routes(dryRun, config),
      m_disks(dryRun, config),
      m_grants(dryRun),
      m_programs(dryRun, config),
      m_formats(dryRun, config, m_disks) {}

// A record that cannot be decoded is logged and refused with reason Other before any executor sees
// it. Otherwise the record's kind picks the executor. out starts as Failed with empty text, which
// is what remains if no case matches.
ExecOutcome CRecordDispatcher::Handle(const unsigned char* bytes, size_t size) {
    using K = TrovApp::ServiceRecordKind;
    TrovApp::ServiceRecord record;
    const TrovApp::ServiceCodecResult dec = TrovApp::DecodeServiceRecord(bytes, size, record);
    if (!dec.ok()) {
        TROV_LOG_ERROR("record refused: %s", dec.error.c_str());
        return ExecOutcome::Refused(dec.error, TrovApp::ServiceReason::Other);
    }
    ExecOutcome out;
    switch (record.kind) {
        case K::NetGateway:
        case K::NetAddress:
        case K::NetAddressViaGateway:
            out = m_routes.Carry(record);
            break;
        case K::DiskMount:
        case K::DiskUnmount:
        case K::DiskRelease:
            out = m_disks.Carry(record);
            break;
        case K::DiskFormat:
            out = m_formats.Carry(record);
            break;
        case K::GrantEveryone:
            out = m_grants.Carry(record);
            break;
        case K::RunProgram:
            out = m_programs.Carry(record);
            break;
    }
    const char* name = TrovApp::ServiceRecordKindName(record.kind);
    // Refused and Failed are logged as errors, Nothing at debug level, and Done and WouldDo at
    // info level.
    switch (out.kind) {
        case ExecOutcome::Kind::Done:
            TROV_LOG_INFO("record %s done: %s", name, out.text.c_str());
            break;
        case ExecOutcome::Kind::WouldDo:
            TROV_LOG_INFO("record %s dry-run, would: %s", name, out.text.c_str());
            break;
        case ExecOutcome::Kind::Refused:
            TROV_LOG_ERROR("record %s refused: %s", name, out.text.c_str());
            break;
        case ExecOutcome::Kind::Failed:
            TROV_LOG_ERROR("record %s failed: %s", name, out.text.c_str());
            break;
        case ExecOutcome::Kind::Nothing:
            TROV_LOG_DEBUG("record %s: nothing to do: %s", name, out.text.c_str());
            break;
    }
    return out;
}

// Both Done and Nothing become Done for the sender. replyText, when set, replaces text; for
// DiskMount it is the mount point. The reason is passed through unchanged.
TrovApp::ServiceReply ReplyOf(const ExecOutcome& out) {
    TrovApp::ServiceReply r;
    switch (out.kind) {
        case ExecOutcome::Kind::Done:
        case ExecOutcome::Kind::Nothing:
            r.outcome = TrovApp::ServiceOutcome::Done;
            break;
        case ExecOutcome::Kind::WouldDo:
            r.outcome = TrovApp::ServiceOutcome::DryRun;
            break;
        case ExecOutcome::Kind::Refused:
            r.outcome = TrovApp::ServiceOutcome::Refused;
            break;
        case ExecOutcome::Kind::Failed:
            r.outcome = TrovApp::ServiceOutcome::Failed;
            break;
    }
    r.reason = out.reason;
    r.text = out.replyText.empty() ? out.text : out.replyText;
    return r;
}

}  // namespace TrovServiced
