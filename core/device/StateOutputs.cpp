#include "core/device/StateOutputs.h"

#include <arpa/inet.h>
#include <ctime>

#include "core/Application.h"
#include "core/device/AutoUseKeys.h"
#include "core/events/ConnectionStateValue.h"
#include "core/text/PayloadXml.h"
#include "core/text/XmlText.h"

namespace stateoutputs {

namespace {

// A hub text on one line of a text answer: control characters become blanks.
wxString lineText(const wxString& text) {
    wxString out(text);
    for (auto it = out.begin(); it != out.end(); ++it) {
        const wxUniChar c = *it;
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) *it = ' ';
    }
    return out;
}

bool allZero(const std::array<uint8_t, 4>& a) { return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0; }

wxString userAddressText(const DeviceEvent& d) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (!allZero(d.boundConnectionIp))
        inet_ntop(AF_INET, d.boundConnectionIp.data(), buf, sizeof buf);
    else
        inet_ntop(AF_INET6, d.boundConnectionIp6.data(), buf, sizeof buf);
    return wxString::FromAscii(buf);
}

bool usedByThisClient(const DeviceEvent& d) { return d.connectionUUID == d.boundConnectionUUID; }

wxString qualifiedNameOf(const ConnectionEvent& hub, const Application& application) {
    return qualifiedServerName(hub.serverName, hub.serverSerial, hub.interfaceName,
                               application.startFlags().qualifyByName, application.startFlags().qualifyByInterface);
}

DeviceRules rulesOf(const ConnectionEvent& hub, const DeviceEvent& d, Application& application) {
    return readDeviceRules(application.config(),
                           deviceRuleKeys(qualifiedNameOf(hub, application), d.idProduct, d.idVendor, d.address));
}

wxString inUseText(const DeviceEvent& d) {
    if (d.clientId.empty()) return wxString();
    if (usedByThisClient(d)) return "(In-use by you)";
    if (d.hideClientInfo) return "(In-use by someone)";
    return "(In-use by:" + lineText(d.clientId) + wxString::Format(" at %s)", userAddressText(d));
}

const char* autoUseText(const DeviceRules& r) {
    if (r.all) return "all";
    if (r.hub) return "server";
    if (r.devicePort) return "devicePort";
    if (r.device) return "device";
    if (r.port) return "port";
    return "not-set";
}

}  // namespace

int64_t localWallClockSeconds() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return static_cast<int64_t>(now) + static_cast<int64_t>(local.tm_gmtoff);
}

namespace {

// The host name as a device address shows it: at most 255 bytes of it, cut
// at a character boundary, on one line.
wxString addressHostText(const wxString& hostname) {
    std::string name(hostname.mb_str(wxConvUTF8));
    if (name.size() > 255) {
        size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return lineText(wxString::FromUTF8(name));
}

bool sameTextIgnoringCase(const wxString& a, const wxString& b) {
    return a.length() == b.length() && a.IsSameAs(b, false);
}

}  // namespace

wxString deviceAddressText(const ConnectionEvent& hub, const DeviceEvent& device) {
    if (!hub.hostname.empty()) return addressHostText(hub.hostname) + wxString::Format(".%u", device.address);
    const unsigned long long number =
        (static_cast<unsigned long long>(hub.connectionId) << 32) | static_cast<unsigned long long>(device.address);
    return wxString::Format("%llu", number);
}

wxString listServersAndDevices(const ConnectionStateMap& states, Application& application) {
    wxString out;
    for (const auto& [id, state] : states) {
        if (!state || !state->connectionEvent) continue;
        const ConnectionEvent& hub = *state->connectionEvent;
        const bool hubRule = isRuleOn(application.config(), hubRuleKey(qualifiedNameOf(hub, application)));
        out << wxString::Format("%s (%s:%d) %s\n", lineText(hub.serverName),
                                lineText(hub.hostname.empty() ? hub.host : hub.hostname), static_cast<int>(hub.port),
                                hubRule ? "*" : "");
        for (const DeviceEvent& d : state->devices) {
            const DeviceRules rules = rulesOf(hub, d, application);
            out << wxString::Format("  %s--> %s (%s) %s\n", rules.any() ? "*" : " ",
                                    lineText(d.nickname.empty() ? d.product : d.nickname),
                                    deviceAddressText(hub, d), inUseText(d));
        }
    }
    return out;
}

wxString describeServer(const ConnectionStateMap& states, Application& application, const wxString& serverName,
                        int64_t nowLocalSeconds) {
    for (const auto& [id, state] : states) {
        if (!state || !state->connectionEvent) continue;
        const ConnectionEvent& hub = *state->connectionEvent;
        if (!hub.serverName.IsSameAs(serverName, false)) continue;
        wxString out;
        out << "NAME: " << lineText(hub.serverName) << "\n";
        out << wxString::Format("VERSION: %d.%d.%d\n", hub.serverMajor, hub.serverMinor, hub.serverRevision);
        const char* errorText = hub.error ? " (error)" : "";
        out << "STATE: ";
        if (hub.state == ConnectionStateValue::Connected)
            out << "Connected" << errorText;
        else if (hub.state == ConnectionStateValue::Connecting)
            out << "Connecting" << errorText;
        else
            out << "Logged in" << errorText;
        out << "\n";
        out << "ADDRESS: " << lineText(hub.host);
        if (hub.secure) out << " (" << lineText(application.getSslPeerInfoString(hub.connectionId)) << ")";
        out << " (" << application.getConnectionIpAsString(hub.connectionId) << ")\n";
        out << wxString::Format("PORT: %d\n", static_cast<int>(hub.port));
        out << "CONNECTED FOR: ";
        if (hub.connectedTime != 0)
            out << wxString::Format("%lld sec", static_cast<long long>(nowLocalSeconds - hub.connectedTime));
        out << "\n";
        out << wxString::Format("CONNECTION ID: %u\n", static_cast<unsigned>(hub.connectionId));
        out << "INTERFACE: " << lineText(hub.interfaceName) << "\n";
        out << "SERIAL NUMBER: " << (hub.connectedTime != 0 ? lineText(hub.serverSerial) : wxString()) << "\n";
        return out;
    }
    return wxString();
}

wxString describeDevice(const ConnectionStateMap& states, uint32_t address, uint16_t connectionId) {
    const auto it = states.find(connectionId);
    if (it == states.end() || !it->second || !it->second->connectionEvent) return wxString();
    const ConnectionEvent& hub = *it->second->connectionEvent;
    for (const DeviceEvent& d : it->second->devices) {
        if (d.address != address) continue;
        wxString out;
        out << "ADDRESS: " << deviceAddressText(hub, d) << "\n";
        out << "VENDOR: " << lineText(d.vendor) << "\n";
        out << wxString::Format("VENDOR ID: 0x%04x\n", static_cast<unsigned>(d.idVendor));
        out << "PRODUCT: " << lineText(d.product) << "\n";
        out << wxString::Format("PRODUCT ID: 0x%04x\n", static_cast<unsigned>(d.idProduct));
        if (!d.deviceSerial.empty()) out << "SERIAL: " << lineText(d.deviceSerial) << "\n";
        if (!d.nickname.empty()) out << "NICKNAME: " << lineText(d.nickname) << "\n";
        out << "IN USE BY: ";
        if (d.clientId.empty())
            out << "NO ONE\n";
        else if (usedByThisClient(d))
            out << "YOU\n";
        else if (d.hideClientInfo)
            out << "SOMEONE\n";
        else {
            out << lineText(d.clientId) << " AT " << userAddressText(d);
            if (!d.boundClientHostname.empty()) out << " (" << lineText(d.boundClientHostname) << ")";
            out << "\n";
        }
        return out;
    }
    return wxString();
}

int getConnectionIdByHostname(const ConnectionStateMap& states, const wxString& hostname) {
    for (const auto& [id, state] : states) {
        if (!state || !state->connectionEvent) continue;
        const wxString& h = state->connectionEvent->hostname;
        // The name itself, or the form a printed device address holds (so
        // an address "LIST" printed always leads back to its hub).
        if (sameTextIgnoringCase(h, hostname) || sameTextIgnoringCase(addressHostText(h), hostname))
            return state->connectionEvent->connectionId;
    }
    return -1;
}

tinyxml2::XMLElement* connectionToXml(const ConnectionEvent& c, tinyxml2::XMLDocument& document) {
    tinyxml2::XMLElement* e = document.NewElement("connection");
    c.writeFields(*e);
    return e;
}

tinyxml2::XMLElement* deviceToXml(const DeviceEvent& d, tinyxml2::XMLDocument& document) {
    tinyxml2::XMLElement* e = document.NewElement("device");
    d.writeFields(*e);
    return e;
}

wxString buildClientStateXml(const ConnectionStateMap& states, Application& application) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("state");
    document.InsertEndChild(root);
    for (const auto& [id, state] : states) {
        if (!state || !state->connectionEvent) continue;
        const ConnectionEvent& hub = *state->connectionEvent;
        tinyxml2::XMLElement* server = document.NewElement("server");
        root->InsertEndChild(server);
        tinyxml2::XMLElement* connection = connectionToXml(hub, document);
        payloadxml::setAttribute(*connection, "ip", application.getConnectionIpAsString(hub.connectionId));
        server->InsertEndChild(connection);
        for (const DeviceEvent& d : state->devices) {
            tinyxml2::XMLElement* device = deviceToXml(d, document);
            device->SetAttribute("autoUse", autoUseText(rulesOf(hub, d, application)));
            server->InsertEndChild(device);
        }
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    const size_t size = printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0;
    return xmltext::printedText(printer.CStr(), size);
}

}  // namespace stateoutputs
