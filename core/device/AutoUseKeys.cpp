#include "core/device/AutoUseKeys.h"

#include "core/config/Configuration.h"
#include "core/config/ConfigKeyEscape.h"
#include "core/config/ConfigKeys.h"

wxString qualifiedServerName(const wxString& serverName, const wxString& serverSerial, const wxString& interfaceName,
                             bool qualifyByName, bool qualifyByInterface) {
    wxString name = escapeConfigKeyPart(qualifyByName ? serverName : serverSerial);
    if (qualifyByInterface && !interfaceName.empty()) name << "|" << escapeConfigKeyPart(interfaceName);
    return name;
}

wxString hubRuleKey(const wxString& qualifiedName) { return configkeys::AutoShareGroup + qualifiedName; }

DeviceRuleKeys deviceRuleKeys(const wxString& qualifiedName, uint16_t idProduct, uint16_t idVendor,
                              uint32_t address) {
    DeviceRuleKeys k;
    k.all = configkeys::AutoShareAll;
    k.hub = hubRuleKey(qualifiedName);
    k.devicePort = wxString::Format("%s%s.%d.%d.%u", configkeys::AutoShareGroup, qualifiedName,
                                    static_cast<int>(idProduct), static_cast<int>(idVendor), address);
    k.device = wxString::Format("%s%s.%d.%d", configkeys::AutoShareGroup, qualifiedName, static_cast<int>(idProduct),
                                static_cast<int>(idVendor));
    k.port = wxString::Format("%s%s.%u", configkeys::AutoShareGroup, qualifiedName, address);
    return k;
}

bool isRuleOn(Configuration& config, const wxString& key) {
    wxString value;
    return config.configReadString(key, &value) && value == configkeys::AutoShareOn;
}

DeviceRules readDeviceRules(Configuration& config, const DeviceRuleKeys& keys) {
    DeviceRules r;
    r.all = isRuleOn(config, keys.all);
    r.hub = isRuleOn(config, keys.hub);
    r.devicePort = isRuleOn(config, keys.devicePort);
    r.device = isRuleOn(config, keys.device);
    r.port = isRuleOn(config, keys.port);
    return r;
}

HookKeys deviceHookKeys(const wxString& hookName, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                        const wxString& qualifiedName) {
    const wxString base = configkeys::EventsGroup + hookName;
    HookKeys k;
    k.keys[0] = base + wxString::Format(".%04x.%04x.%u.", idVendor, idProduct, address) + qualifiedName;
    k.keys[1] = base + wxString::Format(".%04x.%04x", idVendor, idProduct);
    k.keys[2] = base + "." + qualifiedName;
    return k;
}
