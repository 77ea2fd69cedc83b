// The daemon's own connection to the system bus, shared by its clients of the system's
// services (udisks2, NetworkManager): opened at the given address, or the system bus's when
// none is given (tests give a private bus), and closed again.
#pragma once

#include <gio/gio.h>

#include <string>

namespace TrovServiced {

// A connection of its own (not the process's shared one), which does not end the process
// when it closes; null with error set when the bus cannot be reached.
GDBusConnection* OpenSystemBus(const std::string& busAddress, std::string& error);
// Closes and releases a connection of OpenSystemBus (null: nothing).
void CloseSystemBus(GDBusConnection* bus);

}  // namespace TrovServiced
