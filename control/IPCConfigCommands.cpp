// The configuration and connection queries of the control channel, used by
// the service front end.  Keys are confined to plain absolute entry paths;
// values are never logged (they may hold hooks or saved passwords).
#include <wx/log.h>

#include "core/Application.h"
#include "control/IPCCommandText.h"
#include "control/IPCServer.h"

namespace {
const char* const kInvalidKey = "ERROR: Invalid configuration key";
}  // namespace

// The configuration commands call this before they use the application pointer, which they do not
// check themselves. True means refuse, also when there is no application; the caller answers
// kInvalidKey in both cases, but only a malformed key is logged.
bool IPCServer::refusedConfigKey(const wxString& key) {
    if (!application) return true;
    if (ipctext::isConfinedConfigKey(key)) return false;
    wxLogWarning("IPC configuration request refused: '%s' is not a configuration entry path", key);
    return true;
}

IPCCommandResult IPCServer::configWriteString(const IPCCommandArgs& args) {
    if (refusedConfigKey(args.arg1)) return kInvalidKey;
    application->config().configWriteString(args.arg1, args.afterSecondComma());
    return "OK";
}

IPCCommandResult IPCServer::configWriteBool(const IPCCommandArgs& args) {
    if (refusedConfigKey(args.arg1)) return kInvalidKey;
    application->config().configWriteBool(args.arg1, ipctext::isFlagTrue(args.arg2));
    return "OK";
}

IPCCommandResult IPCServer::configWriteInt(const IPCCommandArgs& args) {
    if (refusedConfigKey(args.arg1)) return kInvalidKey;
    application->config().configWriteInt(args.arg1, ipctext::leadingDecimal32(args.arg2),
                                         ipctext::isFlagTrue(args.arg3));
    return "OK";
}

IPCCommandResult IPCServer::configReadString(const IPCCommandArgs& args) {
    if (refusedConfigKey(args.arg1)) return kInvalidKey;
    return application->config().configGetString(args.arg1, args.hasThirdToken ? args.afterSecondComma() : wxString());
}

IPCCommandResult IPCServer::configReadLong(const IPCCommandArgs& args) {
    if (refusedConfigKey(args.arg1)) return kInvalidKey;
    const long value = application->config().configGetLong(args.arg1, ipctext::leadingDecimal(args.arg2));
    return wxString::Format("%d", static_cast<int32_t>(static_cast<uint32_t>(value)));
}

IPCCommandResult IPCServer::configReadBool(const IPCCommandArgs& args) {
    if (refusedConfigKey(args.arg1)) return kInvalidKey;
    return application->config().configGetBool(args.arg1, ipctext::isFlagTrue(args.arg2)) ? "TRUE" : "FALSE";
}

namespace {
// A connection id argument; a number outside 0..65535 names no connection.
bool connectionIdOf(const wxString& text, uint16_t* id) {
    const long value = ipctext::leadingDecimal(text);
    // Checked before narrowing, which would turn 65536 into connection 0.
    if (value < 0 || value > 0xffff) return false;
    *id = static_cast<uint16_t>(value);
    return true;
}
}  // namespace

IPCCommandResult IPCServer::connectionIpText(const IPCCommandArgs& args) {
    uint16_t id = 0;
    // A missing application or an unusable id gives an empty answer, not an error text.
    if (!application || !connectionIdOf(args.arg1, &id)) return wxString();
    return application->getConnectionIpAsString(id);
}

IPCCommandResult IPCServer::sslPeerInfoText(const IPCCommandArgs& args) {
    uint16_t id = 0;
    if (!application || !connectionIdOf(args.arg1, &id)) return wxString();
    return application->getSslPeerInfoString(id);
}
