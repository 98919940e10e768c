#include "core/DevicePasswords.h"

#include <wx/log.h>
#include <wx/tokenzr.h>

#include "core/Application.h"
#include "core/ConfigKeys.h"

DevicePasswords::DevicePasswords(Application& application, const wxString& keyFile, EntryName entryName)
    : application_(application), protector_(keyFile), entryName_(std::move(entryName)) {}

void DevicePasswords::handleSaveDevicePassword(const AddressConnIdStringPayload& request) {
    if (!request.string.empty())
        rememberPasswordToSave(request);
    else if (request.address != 0 || request.connectionId != 0)
        forgetDevicePassword(request);
    else
        forgetAllDevicePasswords();
}

std::vector<AddressConnIdStringPayload>::iterator DevicePasswords::findWaiting(uint32_t address,
                                                                              uint16_t connectionId) {
    for (auto it = passwordsToSave.begin(); it != passwordsToSave.end(); ++it)
        if (it->address == address && it->connectionId == connectionId) return it;
    return passwordsToSave.end();
}

void DevicePasswords::rememberPasswordToSave(const AddressConnIdStringPayload& request) {
    // A newer password replaces the waiting one, so a device has at most one entry.
    auto it = findWaiting(request.address, request.connectionId);
    if (it != passwordsToSave.end())
        it->string = request.string;
    else
        passwordsToSave.push_back(request);
}

void DevicePasswords::forgetDevicePassword(const AddressConnIdStringPayload& request) {
    // The waiting password goes first, or the next successful bind would save it after all. The
    // store is rewritten only when the name is found in it.
    auto it = findWaiting(request.address, request.connectionId);
    if (it != passwordsToSave.end()) passwordsToSave.erase(it);
    const wxString name = entryName_(request.address, request.connectionId);
    if (name.empty()) return;
    std::vector<Entry> entries;
    if (!readStore(&entries)) return;
    for (auto e = entries.begin(); e != entries.end(); ++e) {
        if (e->first == name) {
            entries.erase(e);
            writeStore(entries);
            return;
        }
    }
}

void DevicePasswords::forgetAllDevicePasswords() {
    application_.config().configWriteString(configkeys::PresavedPasswords, "");
    passwordsToSave.clear();
}

wxString DevicePasswords::findPresavedPassword(uint32_t address, uint16_t connectionId) {
    std::vector<Entry> entries;
    if (!readStore(&entries)) return wxString();
    // Items found in clear (written by hand) are protected at once.
    for (const Entry& e : entries) {
        if (!PasswordProtector::isProtected(e.second)) {
            writeStore(entries);
            break;
        }
    }
    const wxString name = entryName_(address, connectionId);
    if (name.empty()) return wxString();
    for (const Entry& e : entries) {
        // Letter case in the stored name does not matter here.
        if (e.first.length() != name.length() || !e.first.IsSameAs(name, false)) continue;
        wxString password;
        if (!protector_.reveal(e.second, &password)) {
            wxLogWarning("The saved password for %s cannot be read and is not used", name);
            return wxString();
        }
        return password;
    }
    return wxString();
}

void DevicePasswords::storeWaitingPassword(uint32_t address, uint16_t connectionId) {
    auto it = findWaiting(address, connectionId);
    if (it == passwordsToSave.end()) return;
    // Copied before the erase, which invalidates the iterator. The entry is used up even when the
    // device has no name to store it under.
    const wxString password = it->string;
    passwordsToSave.erase(it);
    const wxString name = entryName_(address, connectionId);
    if (name.empty()) return;
    std::vector<Entry> entries;
    readStore(&entries);
    for (const Entry& e : entries) {
        wxString saved;
        // The same password is already stored for this device, so the configuration is not written
        // again.
        if (e.first == name && protector_.reveal(e.second, &saved) && saved == password) return;
    }
    entries.emplace_back(name, password);
    writeStore(entries);
}

void DevicePasswords::dropConnection(uint16_t connectionId) {
    for (auto it = passwordsToSave.begin(); it != passwordsToSave.end();)
        it = it->connectionId == connectionId ? passwordsToSave.erase(it) : it + 1;
}

bool DevicePasswords::readStore(std::vector<Entry>* entries) {
    wxString text;
    if (!application_.config().configReadString(configkeys::PresavedPasswords, &text)) return false;
    if (text.empty()) return true;
    const wxArrayString items = wxSplit(text, ',', '\0');
    for (size_t i = 0; i + 1 < items.size(); i += 2) entries->emplace_back(items[i], items[i + 1]);
    return true;
}

void DevicePasswords::writeStore(const std::vector<Entry>& entries) {
    wxString text;
    for (const Entry& e : entries) {
        const wxString item = PasswordProtector::isProtected(e.second) ? e.second : protector_.protect(e.second);
        if (item.empty()) {
            wxLogError("The password for %s cannot be protected and is not saved", e.first);
            continue;
        }
        if (!text.empty()) text << ",";
        text << e.first << "," << item;
    }
    application_.config().configWriteString(configkeys::PresavedPasswords, text);
}
