// The configuration keys of the auto-use rules, event hooks and saved
// passwords that name a hub or one of its devices.
//
// A hub is named inside keys by its qualified name: its name when
// "/General/QualifyByName" is set, else its serial, followed by "|" and its
// network interface name when "/General/QualifyByInterface" is set and the
// interface name is not empty.  Every part comes from the hub, so each goes
// through escapeConfigKeyPart: a name holding "/", ".." or "%" can never
// reach another group or key.  Ordinary names are unchanged.
//
// The five rules of a device, most general first:
//   all          "/AutoShare/All"
//   hub          "/AutoShare/<hub>"
//   device-port  "/AutoShare/<hub>.<idProduct>.<idVendor>.<address>"
//   device       "/AutoShare/<hub>.<idProduct>.<idVendor>"
//   port         "/AutoShare/<hub>.<address>"
// (decimal numbers; the product id comes before the vendor id).  A rule is
// on when its key exists and reads exactly "1".
#pragma once

#include <cstdint>

#include <wx/string.h>

class Configuration;

wxString qualifiedServerName(const wxString& serverName, const wxString& serverSerial, const wxString& interfaceName,
                             bool qualifyByName, bool qualifyByInterface);

struct DeviceRuleKeys {
    wxString all;
    wxString hub;
    wxString devicePort;
    wxString device;
    wxString port;
};

wxString hubRuleKey(const wxString& qualifiedName);
DeviceRuleKeys deviceRuleKeys(const wxString& qualifiedName, uint16_t idProduct, uint16_t idVendor,
                              uint32_t address);

// True when the key exists and reads "1".
bool isRuleOn(Configuration& config, const wxString& key);

// The rules of one device as read now.
struct DeviceRules {
    bool all = false;
    bool hub = false;
    bool devicePort = false;
    bool device = false;
    bool port = false;
    bool any() const { return all || hub || devicePort || device || port; }
};
DeviceRules readDeviceRules(Configuration& config, const DeviceRuleKeys& keys);

// The three keys of one hook for a device, most specific first:
//   "/Events/<hook>.<vid>.<pid>.<address>.<hub>", "/Events/<hook>.<vid>.<pid>",
//   "/Events/<hook>.<hub>"  (ids as four lower-case hexadecimal digits).
struct HookKeys {
    wxString keys[3];
};
HookKeys deviceHookKeys(const wxString& hookName, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                        const wxString& qualifiedName);
