'''Network manager test double for the Wi-Fi tests.

Loads python-dbusmock's stock "networkmanager" template and adds what the Wi-Fi code
needs on top of it: one Wi-Fi device with an ActiveAccessPoint property and a working
Device.Disconnect, activations that move through the real state sequence (activating,
then activated, or failed on a wrong key, or taken over by another profile, or stuck),
a refusal for a network that is not in reach, and profiles that are never auto-activated
behind the test's back.

Parameters (JSON given with -p):
  aps            [{"ssid": "Net", "strength": 99}, ...]  visible networks
  profiles       ["Net", ...]        stored WPA2 profiles (name = SSID)
  keys           {"Net": "secret"}   the pass phrase a network accepts (others fail)
  active         "Net"               profile connected at start
  joins_instead  {"A": "B"}          activating A ends with the device on profile B
  stalls         ["Net"]             activation of these never completes
  delay_ms       100                 time from the request to its outcome
  no_device      true                no Wi-Fi device at all
'''

import dbus
from gi.repository import GLib

import dbusmock
from dbusmock.templates import networkmanager as stock
from dbusmock.templates.networkmanager import *  # noqa: F401,F403  (the stock mock methods)

ERR_NOT_AVAILABLE = 'org.freedesktop.NetworkManager.ConnectionNotAvailable'
ERR_NOT_ACTIVE = 'org.freedesktop.NetworkManager.Device.NotActive'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'

AC_ACTIVATING, AC_ACTIVATED, AC_DEACTIVATED = 1, 2, 4
DEV_DISCONNECTED, DEV_PREPARE, DEV_CONFIG = 30, 40, 50
DEV_NEED_AUTH, DEV_ACTIVATED, DEV_FAILED = 60, 100, 120
REASON_NO_SECRETS = 7
AC_REASON_NO_SECRETS = 9

_params = {}
_counter = [0]
_main_obj = []


def _main():
    return _main_obj[0]


def _update(obj, iface, changes):
    '''Sets properties and announces them the way the daemon does (typed variants).'''
    for name, value in changes.items():
        obj.props[iface][name] = value
    obj.EmitSignal(PROPS_IFACE, 'PropertiesChanged', 'sa{sv}as', [iface, changes, []])


def _manager():
    return dbusmock.get_object(MANAGER_OBJ)


def _wifi_devices():
    return [d for d in _manager().Get(MANAGER_IFACE, 'Devices')
            if dbusmock.get_object(d).Get(DEVICE_IFACE, 'DeviceType') == 2]


def _ssid_of(conn_path):
    settings = dbusmock.get_object(conn_path).settings
    return bytes(settings['802-11-wireless']['ssid']).decode('utf-8', 'replace')


def _id_of(conn_path):
    return str(dbusmock.get_object(conn_path).settings['connection']['id'])


def _find_ap(dev_path, ssid):
    for ap in dbusmock.get_object(dev_path).access_points:
        if bytes(dbusmock.get_object(ap).Get(ACCESS_POINT_IFACE, 'Ssid')) == ssid.encode():
            return ap
    return None


def _find_profile(name):
    for c in dbusmock.get_object(SETTINGS_OBJ).Get(SETTINGS_IFACE, 'Connections'):
        if _id_of(c) == name:
            return c
    return None


def _set_device(dev_path, state, reason=0, **props):
    dev = dbusmock.get_object(dev_path)
    old = dev.Get(DEVICE_IFACE, 'State')
    changes = {'State': dbus.UInt32(state),
               'StateReason': dbus.Struct((dbus.UInt32(state), dbus.UInt32(reason)))}
    if 'active' in props:
        changes['ActiveConnection'] = dbus.ObjectPath(props['active'])
    _update(dev, DEVICE_IFACE, changes)
    if 'ap' in props:
        _update(dev, WIRELESS_DEVICE_IFACE,
                             {'ActiveAccessPoint': dbus.ObjectPath(props['ap'])})
    dev.EmitSignal(DEVICE_IFACE, 'StateChanged', 'uuu',
                   [dbus.UInt32(state), dbus.UInt32(old), dbus.UInt32(reason)])


def _set_ac_state(ac_path, state, reason=0):
    ac = dbusmock.get_object(ac_path)
    _update(ac, ACTIVE_CONNECTION_IFACE, {'State': dbus.UInt32(state)})
    ac.EmitSignal(ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu',
                  [dbus.UInt32(state), dbus.UInt32(reason)])


def _new_active(dev_path, conn_path, ap_path, state):
    _counter[0] += 1
    path = '/org/freedesktop/NetworkManager/ActiveConnection/t%d' % _counter[0]
    settings = dbusmock.get_object(conn_path).settings['connection']
    _main().AddObject(path, ACTIVE_CONNECTION_IFACE, {
        'Devices': dbus.Array([dbus.ObjectPath(dev_path)], signature='o'),
        'Default6': False, 'Default': True, 'Vpn': False,
        'Type': settings['type'], 'Id': settings['id'], 'Uuid': settings['uuid'],
        'Connection': dbus.ObjectPath(conn_path),
        'Master': dbus.ObjectPath('/'),
        'SpecificObject': dbus.ObjectPath(ap_path),
        'State': dbus.UInt32(state),
    }, [])
    _main().object_manager_emit_added(path)
    actives = _manager().Get(MANAGER_IFACE, 'ActiveConnections')
    actives.append(dbus.ObjectPath(path))
    _update(_manager(), MANAGER_IFACE, {'ActiveConnections': actives})
    return path


def _drop_active(dev_path, reason=0, failed=False):
    '''Ends the device's active connection, if any: deactivated, removed, device idle.'''
    dev = dbusmock.get_object(dev_path)
    ac_path = str(dev.Get(DEVICE_IFACE, 'ActiveConnection'))
    if ac_path == '/':
        return False
    if failed:
        _set_device(dev_path, DEV_NEED_AUTH)
        _set_device(dev_path, DEV_FAILED, REASON_NO_SECRETS)
    _set_ac_state(ac_path, AC_DEACTIVATED, reason)
    actives = [a for a in _manager().Get(MANAGER_IFACE, 'ActiveConnections') if str(a) != ac_path]
    _update(_manager(), MANAGER_IFACE,
                                {'ActiveConnections': dbus.Array(actives, signature='o')})
    _set_device(dev_path, DEV_DISCONNECTED, REASON_NO_SECRETS if failed else 0,
                active='/', ap='/')
    _main().object_manager_emit_removed(ac_path)
    _main().RemoveObject(ac_path)
    return True


def _activate_now(dev_path, conn_path):
    '''Puts the device at once on the profile (used for the start state and take-overs).'''
    ap = _find_ap(dev_path, _ssid_of(conn_path)) or '/'
    ac = _new_active(dev_path, conn_path, ap, AC_ACTIVATED)
    _set_device(dev_path, DEV_ACTIVATED, active=ac, ap=ap)
    return ac


def _finish(dev_path, ac_path, conn_path, ap_path):
    dev = dbusmock.get_object(dev_path)
    if str(dev.Get(DEVICE_IFACE, 'ActiveConnection')) != ac_path:
        return False  # replaced or disconnected meanwhile
    name = _id_of(conn_path)
    other = _params.get('joins_instead', {}).get(name)
    if other is not None:
        _drop_active(dev_path)
        _activate_now(dev_path, _find_profile(other))
        return False
    key = _params.get('keys', {}).get(_ssid_of(conn_path))
    sec = dbusmock.get_object(conn_path).settings.get('802-11-wireless-security', {})
    if key is not None and str(sec.get('psk', '')) != key:
        _drop_active(dev_path, AC_REASON_NO_SECRETS, failed=True)
        return False
    _set_ac_state(ac_path, AC_ACTIVATED)
    _set_device(dev_path, DEV_ACTIVATED, ap=ap_path)
    return False


def activate_connection(_self, conn, dev, _specific):
    conn, dev = str(conn), str(dev)
    if dev == '/':
        devices = _wifi_devices()
        if not devices:
            raise dbus.exceptions.DBusException('no Wi-Fi device', name=ERR_NOT_AVAILABLE)
        dev = str(devices[0])
    ap = _find_ap(dev, _ssid_of(conn))
    if ap is None:
        raise dbus.exceptions.DBusException(
            "no network with SSID '%s' found" % _ssid_of(conn), name=ERR_NOT_AVAILABLE)
    _drop_active(dev)
    ac = _new_active(dev, conn, ap, AC_ACTIVATING)
    _set_device(dev, DEV_PREPARE, active=ac)
    if _id_of(conn) in _params.get('stalls', []):
        _set_device(dev, DEV_CONFIG)
    else:
        GLib.timeout_add(int(_params.get('delay_ms', 100)), _finish, dev, ac, conn, ap)
    return dbus.ObjectPath(ac)


def deactivate_connection(_self, ac_path):
    for dev in _wifi_devices():
        if str(dbusmock.get_object(dev).Get(DEVICE_IFACE, 'ActiveConnection')) == str(ac_path):
            _drop_active(str(dev))
            return
    raise dbus.exceptions.DBusException('not active',
                                        name='org.freedesktop.NetworkManager.ConnectionNotActive')


def device_disconnect(dev_obj):
    if not _drop_active(str(dev_obj.path)):
        raise dbus.exceptions.DBusException('This device is not active', name=ERR_NOT_ACTIVE)


@dbus.service.method(SETTINGS_IFACE, in_signature='a{sa{sv}}', out_signature='o')
def SettingsAddConnection(self, connection_settings):
    # The stock version activates an "autoconnect" profile at once; a test decides when.
    auto = connection_settings['connection'].get('autoconnect', dbus.Boolean(True))
    connection_settings['connection']['autoconnect'] = dbus.Boolean(False)
    path = stock.SettingsAddConnection(self, connection_settings)
    dbusmock.get_object(path).settings['connection']['autoconnect'] = auto
    return path


def _add_profile(ssid):
    settings = dbusmock.get_object(SETTINGS_OBJ)
    psk = 'stored-pass-phrase'
    settings.SettingsAddConnection({
        'connection': {'id': ssid, 'type': '802-11-wireless'},
        '802-11-wireless': {'ssid': dbus.ByteArray(ssid.encode()), 'mode': 'infrastructure'},
        '802-11-wireless-security': {'key-mgmt': 'wpa-psk', 'psk': psk},
    })


def load(mock, parameters):
    _params.clear()
    _params.update(parameters or {})
    _main_obj[:] = [mock]
    stock.load(mock, {})
    manager = _manager()
    manager.activate_connection = activate_connection
    manager.deactivate_connection = deactivate_connection
    if _params.get('no_device'):
        return
    dev_path = mock.AddWiFiDevice('wlan0', 'wlan0', DEV_DISCONNECTED)
    dev = dbusmock.get_object(dev_path)
    dev.AddProperties(WIRELESS_DEVICE_IFACE, {'ActiveAccessPoint': dbus.ObjectPath('/'),
                                              'LastScan': dbus.Int64(1)})
    dev.device_disconnect = device_disconnect
    dev.AddMethod(DEVICE_IFACE, 'Disconnect', '', '', 'self.device_disconnect(self)')
    for i, ap in enumerate(_params.get('aps', [])):
        mock.AddAccessPoint(dev_path, 'ap%d' % i, ap['ssid'], '02:00:00:00:00:%02x' % i,
                            InfrastructureMode.NM_802_11_MODE_INFRA, 2412, 54000,
                            int(ap.get('strength', 50)), 0x188)
    for ssid in _params.get('profiles', []):
        _add_profile(ssid)
    if _params.get('active'):
        _activate_now(dev_path, _find_profile(_params['active']))
