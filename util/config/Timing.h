// Every time limit, period and settle wait of the system, in milliseconds, in one object.
// The program uses the defaults below; tests shorten them (before starting the threads that
// read them) with ScopedTiming, so nothing waits minutes under test. A member running beside
// others in one process has its own object, installed in its threads' context
// (util/context/ThreadContext.h).
#pragma once

#include <cstdint>

namespace TrovUtil {

struct Timing {
    // Peer sockets
    int64_t socketSendLimitMs = 30000;    // one packet send
    int64_t socketRecvLimitMs = 30000;    // one packet receive
    int64_t bindRetryDelayMs = 100;       // bind fails: wait, then try once more
    int64_t connectLimitMs = 5000;        // TestConnection
    int64_t commandConnectLimitMs = 30000;  // a command's connect (its m_nConnTimeout default)
    int64_t arpProbeLimitMs = 1000;       // presence test of a host on the local network
    int64_t connectRetryPeriodMs = 10;    // a job retrying its connect
    int64_t connectRetryLimitMs = 30000;  // ... for at most this long
    // Peer server
    int64_t workerIdleLimitMs = 600000;   // an idle worker ends after this
    int64_t workerFollowUpMs = 20;        // a worker waits this long for a command's next packet
    int64_t serverMaxConnections = 1024;  // connections one server holds at most
    int64_t serverMaxConnectionsPerPeer = 256;  // ... of them from one peer address
    int64_t acceptPauseMs = 100;          // out of descriptors: accepting rests this long
    int64_t serverStopLimitMs = 1000;     // Finish of a server
    int64_t lockMonitorPeriodMs = 60000;  // ... time between scans
    int64_t lockIdleLimitMs = 120000;     // ... an unused lock is closed after this
    int64_t collectorStopWaitMs = 100;    // a stopping collector thread gets this long
    int64_t transferOpenAttempts = 50;    // a block transfer's open of a file in use: tries
    int64_t transferOpenPauseMs = 10;     // ... this long apart
    // File helpers
    int64_t deleteDirRetryMs = 100;       // folder not empty yet: retry period
    int64_t deleteDirLimitMs = 60000;     // ... for at most this long
    // Device HTTP interface
    int64_t deviceSettleWaitMs = 5000;    // after a change the device needs to settle
    int64_t deviceHttpLimitMs = 30000;    // device CGI exchange: connect, send, receive each
    int64_t versionHttpLimitMs = 5000;    // update-server exchange: connect, send, receive each
    // Companion daemon
    int64_t serviceResetLimitMs = 30000;  // a record must be taken (event reset) within this
    // The PC's Wi-Fi
    int64_t wlanConnectLimitMs = 8000;    // a connection attempt must be up within this
    // Member discovery and start-up
    int64_t memberRequestLimitMs = 10000;  // connection limit of one member query
    int64_t memberCancelWaitMs = 30000;    // a cancelled member query gets this long
    int64_t discoveryStopLimitMs = 1000;   // stopping the discovery thread
    int64_t discoveryRestartStopLimitMs = 60000;  // a new pass stops the running one within this
    int64_t refreshCancelStopLimitMs = 180000;    // a cancelled refresh stops the pass within this
    int64_t usbDiskSearchMs = 5000;               // start-up looks this long for the device's disk
    int64_t usbDiskLookPeriodMs = 100;            // ... this long apart
    int64_t mountClearLimitMs = 60000;            // the mount folder must be empty within this
    int64_t mountClearPeriodMs = 100;             // ... looked at this long apart
    int64_t gatewayRetryLimitMs = 40000;  // USB mode: the device's address is retried this long
    int64_t gatewayRetryPeriodMs = 100;   // ... this long apart
    int64_t easySwitchPeriodMs = 10;      // easy-network switch: gateway retry period
    int64_t easySwitchLimitMs = 120000;   // ... for at most this long (the original design sets no limit)
    // Device attachment while running
    int64_t deviceRecheckMs = 1000;  // a USB change found no device disk: look again after this
    int64_t usbPollPeriodMs = 1000;  // no kernel uevents: the USB device list is read this often
    // Disk format
    int64_t diskFormatLimitMs = 1800000;  // the daemon must end a format (a large, slow disk)
    // Local stores
    int64_t chatSaveRetryMs = 10;  // a failed save of the chat day file: wait, then retry
    // Connection monitor
    int64_t monitorFirstPassDelayMs = 60000;  // from its start to the first pass
    int64_t monitorUsbPassMs = 60000;         // USB mode: between passes, and after a recovery
    int64_t monitorWifiPassMs = 10000;        // Wi-Fi mode: between passes
    int64_t monitorIdleStepMs = 50;           // no device address or Wi-Fi interface yet: retry
    int64_t monitorWaitRoundMs = 10000;       // waiting for the parent: between two looks
    int64_t monitorGatewayRepeatMs = 50;      // network refresh: between its two gateway searches
    int64_t monitorModeSettleMs = 25000;      // after the device's mode was changed
    int64_t monitorSsidSettleMs = 20000;      // after new SSIDs, or after the device linked
    int64_t monitorLinkRetryMs = 10000;       // linking: after the request, between reads
    int64_t monitorWifiSettleMs = 5000;       // after this PC's Wi-Fi reconnected
    int64_t gatewayWaitStepMs = 100;          // waiting for the device's address: between tries
    // File operations
    int64_t fileJobsStopLimitMs = 60000;  // cancelling every file job: all must end within this
    int64_t jobRateAfterMs = 1000;        // a job's rate and remaining time show after this
    int64_t jobProgressPeriodMs = 100;    // transferred bytes are reported at most this often
    int64_t copyBlockRetryPauseMs =
        500;                        // a block lost to a communication failure is re-run after this
    int64_t copyBlockRetries = 10;  // ... this many times before the user is asked
    int64_t copyCancelSettleMs =
        1000;  // cancel: pause between ending the blocks and deleting their targets
    int64_t copyCleanupPauseMs = 100;    // cancel: pause between attempts to delete a target
    int64_t copyBlockEndWaitMs = 30000;  // ending one block command on cancel waits at most this
};

// The timing object of the calling thread's context, else the process-wide one.
Timing& Timings();

// Test helper: replaces the timings for one scope and puts the old ones back (in the object
// Timings() gives on the constructing thread).
class ScopedTiming {
public:
    explicit ScopedTiming(const Timing& t) : m_target(Timings()), m_saved(m_target) {
        m_target = t;
    }
    ~ScopedTiming() { m_target = m_saved; }
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

private:
    Timing& m_target;
    Timing m_saved;
};

}  // namespace TrovUtil
