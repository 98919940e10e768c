#include "control/ChannelConfiguration.h"

#include "control/IPCClient.h"
#include "control/IPCCommandText.h"

bool ChannelConfiguration::request(const wxString& text, wxString& answer) {
    wxString error;
    return ipcRequestSocket(paths_, text, answer, error);
}

bool ChannelConfiguration::configWriteString(const wxString& key, const wxString& value) {
    wxString answer;
    return request(wxString::Format("CONFIG_WRITE_STRING,%s,%s", key, value), answer);
}

bool ChannelConfiguration::configWriteBool(const wxString& key, bool value) {
    wxString answer;
    return request(wxString::Format("CONFIG_WRITE_BOOL,%s,%d", key, value ? 1 : 0), answer);
}

bool ChannelConfiguration::configWriteInt(const wxString& key, int value, bool flush) {
    wxString answer;
    return request(wxString::Format("CONFIG_WRITE_INT,%s,%d,%d", key, value, flush ? 1 : 0), answer);
}

bool ChannelConfiguration::configReadString(const wxString& key, wxString* out) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_STRING,%s", key), answer)) return false;
    *out = answer;
    return true;
}

bool ChannelConfiguration::configReadStringDefault(const wxString& key, wxString* out, const wxString& def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_STRING,%s,%s", key, def), answer)) return false;
    *out = answer;
    return true;
}

wxString ChannelConfiguration::configGetString(const wxString& key, const wxString& def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_STRING,%s,%s", key, def), answer)) return wxString();
    return answer;
}

bool ChannelConfiguration::configReadLong(const wxString& key, long* out, long def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, def), answer)) return false;
    *out = static_cast<long>(ipctext::leadingDecimal(answer));
    long whole = 0;
    return !answer.empty() && answer.ToLong(&whole) && whole == *out;
}

long ChannelConfiguration::configGetLong(const wxString& key, long def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, def), answer)) return 0;
    return static_cast<long>(ipctext::leadingDecimal(answer));
}

int ChannelConfiguration::configGetInt(const wxString& key, int def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_INT,%s,%d", key, def), answer)) return 0;
    return static_cast<int>(ipctext::leadingDecimal(answer));
}

bool ChannelConfiguration::configGetBool(const wxString& key, bool def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_BOOL,%s,%d", key, def ? 1 : 0), answer)) return false;
    return answer == "1" || answer.IsSameAs("TRUE", false);
}
