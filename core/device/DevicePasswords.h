// Saved device passwords.
//
// A password the user asked to save waits in memory (passwordsToSave) until
// the hub has accepted it in a successful bind, and is then added to the
// store, the configuration key "/General/PresavedPasswords": a ","-joined
// list of name, password, name, password...  The name is the hub's
// qualified name, ".", and the device address in decimal.  Names compare
// as the look-up compares them: the same length and the same letters, case
// aside.  A device has one entry: saving replaces every entry of its name,
// and forgetting removes every one.
//
// Passwords are written only in the protected form of PasswordProtector; a
// clear item found in the store is read, and written back protected at the
// first look-up.  Nothing stored is ever lost to the protection: while the
// key cannot be had, an item the store holds stays exactly as it is, and a
// new password is not saved (the protector says why, once).  Passwords are
// never logged.
//
// Main thread only.  The entry name is formed by the caller's function,
// which looks the hub up under the core's (re-entrant) connectionStateMutex.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/device/PasswordProtector.h"

class Application;

class DevicePasswords {
public:
    // The store name of a device; empty when its hub has no record or an
    // empty qualified name.
    using EntryName = std::function<wxString(uint32_t address, uint16_t connectionId)>;

    DevicePasswords(Application& application, const wxString& keyFile, EntryName entryName);

    // SaveDevicePassword: a text remembers it, an empty text forgets the
    // device's password (or all of them for address 0 on connection 0).
    void handleSaveDevicePassword(const AddressConnIdStringPayload& request);
    void rememberPasswordToSave(const AddressConnIdStringPayload& request);
    void forgetDevicePassword(const AddressConnIdStringPayload& request);
    void forgetAllDevicePasswords();
    // The saved password of the device; "" when none.
    wxString findPresavedPassword(uint32_t address, uint16_t connectionId);
    // After the device's successful bind: its waiting password joins the store.
    void storeWaitingPassword(uint32_t address, uint16_t connectionId);
    // A closed connection: its waiting passwords are dropped.
    void dropConnection(uint16_t connectionId);
    size_t waitingCount() const { return passwordsToSave.size(); }

private:
    using Entry = std::pair<wxString, wxString>;  // name, item as stored
    bool readStore(std::vector<Entry>* entries);
    // Protects the clear items it can; true when one changed.
    bool protectClearItems(std::vector<Entry>* entries);
    void writeStore(const std::vector<Entry>& entries);
    std::vector<AddressConnIdStringPayload>::iterator findWaiting(uint32_t address, uint16_t connectionId);

    Application& application_;
    PasswordProtector protector_;
    EntryName entryName_;
    std::vector<AddressConnIdStringPayload> passwordsToSave;
};
