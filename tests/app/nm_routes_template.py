'''NetworkManager test double for the companion daemon's host routes.

Loads python-dbusmock's stock "networkmanager" template and adds wired devices whose applied
connection can be read and reapplied (Device.GetAppliedConnection, Device.Reapply): the
daemon adds its /32 routes by reapplying the connection with one more "route-data" entry.

Parameters (JSON given with -p):
  devices   {"enx001122": [{"dest": "192.0.2.9", "prefix": 32, "next-hop": "10.0.0.1"}]}
            wired devices by interface name, with the routes their connection has already
  deny      true   Reapply answers PermissionDenied (the system's policy says no)
'''

import dbus

import dbusmock
from dbusmock.templates import networkmanager as stock
from dbusmock.templates.networkmanager import *  # noqa: F401,F403  (the stock mock methods)

_params = {}


def applied(self, _flags):
    return (self.applied_settings, dbus.UInt64(self.applied_version))


def reapply(self, settings, version, _flags):
    if _params.get('deny'):
        raise dbus.exceptions.DBusException(
            'Not authorized to reapply the connection',
            name='org.freedesktop.NetworkManager.PermissionDenied')
    if int(version) != self.applied_version:
        raise dbus.exceptions.DBusException(
            'the applied connection changed',
            name='org.freedesktop.NetworkManager.Device.VersionIdMismatch')
    self.applied_settings = settings
    self.applied_version += 1


def _route(r):
    return dbus.Dictionary({k: (dbus.UInt32(v) if k == 'prefix' else dbus.String(v))
                            for k, v in r.items()}, signature='sv')


def load(mock, parameters):
    _params.clear()
    _params.update(parameters or {})
    stock.load(mock, {})
    for iface, routes in _params.get('devices', {}).items():
        path = mock.AddEthernetDevice(iface, iface, 100)
        dev = dbusmock.get_object(path)
        dev.applied_version = 1
        dev.applied_settings = dbus.Dictionary({
            'connection': dbus.Dictionary({'id': iface, 'type': '802-3-ethernet'},
                                          signature='sv'),
            'ipv4': dbus.Dictionary({
                'method': 'auto',
                'route-data': dbus.Array([_route(r) for r in routes], signature='a{sv}'),
            }, signature='sv'),
        }, signature='sa{sv}')
        dev.applied = applied
        dev.reapply = reapply
        dev.AddMethod(DEVICE_IFACE, 'GetAppliedConnection', 'u', 'a{sa{sv}}t',
                      'ret = self.applied(self, args[0])')
        dev.AddMethod(DEVICE_IFACE, 'Reapply', 'a{sa{sv}}tu', '',
                      'self.reapply(self, args[0], args[1], args[2])')
