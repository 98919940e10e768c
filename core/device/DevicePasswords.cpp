#include "core/device/DevicePasswords.h"

#include <algorithm>

#include <wx/log.h>
#include <wx/tokenzr.h>

#include "core/Application.h"
#include "core/config/ConfigKeys.h"

namespace {

// The look-up's rule for entry names: the same length and the same
// letters, case aside.
bool sameName(const wxString& stored, const wxString& wanted) {
    return stored.length() == wanted.length() && stored.IsSameAs(wanted, false);
}

}  // namespace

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
    auto it = findWaiting(request.address, request.connectionId);
    if (it != passwordsToSave.end())
        it->string = request.string;
    else
        passwordsToSave.push_back(request);
}

void DevicePasswords::forgetDevicePassword(const AddressConnIdStringPayload& request) {
    auto it = findWaiting(request.address, request.connectionId);
    if (it != passwordsToSave.end()) passwordsToSave.erase(it);
    const wxString name = entryName_(request.address, request.connectionId);
    if (name.empty()) return;
    std::vector<Entry> entries;
    if (!readStore(&entries)) return;
    const auto kept = std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return sameName(e.first, name); });
    if (kept == entries.end()) return;
    entries.erase(kept, entries.end());
    writeStore(entries);
}

void DevicePasswords::forgetAllDevicePasswords() {
    application_.config().configWriteString(configkeys::PresavedPasswords, "");
    passwordsToSave.clear();
}

wxString DevicePasswords::findPresavedPassword(uint32_t address, uint16_t connectionId) {
    std::vector<Entry> entries;
    if (!readStore(&entries)) return wxString();
    // Items found in clear (written by hand) are protected at once, when
    // the key can be had.
    if (protectClearItems(&entries)) writeStore(entries);
    const wxString name = entryName_(address, connectionId);
    if (name.empty()) return wxString();
    for (const Entry& e : entries) {
        if (!sameName(e.first, name)) continue;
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
    const wxString password = it->string;
    passwordsToSave.erase(it);
    const wxString name = entryName_(address, connectionId);
    if (name.empty()) return;
    std::vector<Entry> entries;
    readStore(&entries);
    const auto first =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return sameName(e.first, name); });
    if (first != entries.end() &&
        std::none_of(first + 1, entries.end(), [&](const Entry& e) { return sameName(e.first, name); })) {
        wxString saved;
        if (protector_.reveal(first->second, &saved) && saved == password) return;  // stored already
    }
    const wxString item = protector_.protect(password);
    if (item.empty()) {
        wxLogError("The password for %s is not saved, as it cannot be protected", name);
        return;
    }
    // The new password takes the place of the device's first entry; any
    // other entry the look-up would find goes.
    std::vector<Entry> written;
    bool placed = false;
    for (Entry& e : entries) {
        if (!sameName(e.first, name)) {
            written.push_back(std::move(e));
        } else if (!placed) {
            written.emplace_back(name, item);
            placed = true;
        }
    }
    if (!placed) written.emplace_back(name, item);
    protectClearItems(&written);
    writeStore(written);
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

bool DevicePasswords::protectClearItems(std::vector<Entry>* entries) {
    bool changed = false;
    for (Entry& e : *entries) {
        if (PasswordProtector::isProtected(e.second)) continue;
        const wxString item = protector_.protect(e.second);
        if (item.empty()) continue;  // kept as it is until the key can be had
        e.second = item;
        changed = true;
    }
    return changed;
}

void DevicePasswords::writeStore(const std::vector<Entry>& entries) {
    wxString text;
    for (const Entry& e : entries) {
        if (!text.empty()) text << ",";
        text << e.first << "," << e.second;
    }
    application_.config().configWriteString(configkeys::PresavedPasswords, text);
}
