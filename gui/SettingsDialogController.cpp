#include "gui/SettingsDialogController.h"

#include <climits>
#include <functional>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "core/payloads/AppExitRequestPayload.h"
#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "gui/DialogSupport.h"
#include "control/IPCClient.h"
#include "core/text/Language.h"
#include "core/text/ProductInfo.h"
#include "core/events/ThreadEvents.h"

namespace ck = configkeys;

// The position in this table is also the position in the language choice: showValues appends the
// entries in this order and takeValues indexes the table with the selection. Reordering is
// harmless, but a change of size must also reach the bound of 7 in takeValues.
const SettingsDialogController::LanguageEntry SettingsDialogController::Languages[7] = {
    {"English", "EN-US"}, {"Chinese", "ZH-CN"}, {"French", "FR-FR"},           {"Russian", "RU-RU"},
    {"German", "DE-DE"},  {"Italian", "IT-IT"}, {"Spanish-S.America", "ES-AR"},
};

namespace {
wxTextCtrl* textField(wxDialog& dialog, const char* name) { return findControl<wxTextCtrl>(dialog, name); }

// ChangeValue, unlike SetValue, sends no text-changed event, so filling the dialog does not look
// like typing.
void putText(wxDialog& dialog, const char* name, const wxString& value) {
    if (auto* field = textField(dialog, name)) field->ChangeValue(value);
}

// The fallback is the loaded value, so a field the layout lacks compares as unchanged and is
// written back as it was.
wxString takeText(wxDialog& dialog, const char* name, const wxString& fallback) {
    auto* field = textField(dialog, name);
    return field ? field->GetValue() : fallback;
}
}  // namespace

// Numbers are compared as typed text, before any minimum is applied. Changing "5" to "05"
// therefore counts as an edit and brings up the restart question.
bool SettingsDialogController::Values::operator==(const Values& o) const {
    return clientCert == o.clientCert && caFile == o.caFile && qualifyByName == o.qualifyByName &&
           qualifyByInterface == o.qualifyByInterface && autoUseDelay == o.autoUseDelay &&
           autoUseRetryDelay == o.autoUseRetryDelay && pingInterval == o.pingInterval &&
           pingTimeout == o.pingTimeout && compressionLimit == o.compressionLimit &&
           lookupPeriod == o.lookupPeriod && lookupWait == o.lookupWait && resolutionWait == o.resolutionWait &&
           language == o.language && sslPort == o.sslPort;
}

// Without an application or a layout the constructor returns before anything is shown. The
// snapshot must be taken before showValues and before save, which both depend on it.
SettingsDialogController::SettingsDialogController(wxWindow* parent, Application* application_)
    : application(application_) {
    if (!application || !loadLayoutDialog(dialog, parent, "settingsDialog")) return;
    loaded = loadValues();
    showValues(loaded);
    auto bindButton = [this](const char* name, std::function<void()> action) {
        // The action is captured by value because the parameter is gone by the time the button is
        // clicked.
        if (auto* button = findControl<wxButton>(dialog, name))
            button->Bind(wxEVT_BUTTON, [action](wxCommandEvent&) { action(); });
    };
    bindButton("settingsSaveButton", [this] { dialog.EndModal(SaveCode); });
    bindButton("settingsCancelButton", [this] { dialog.EndModal(CancelCode); });
    bindButton("clientCertBrowseButton",
               [this] { onBrowse("clientCertFileTextCtrl", "Certificate file", "Certificate files (*.pem)|*.pem"); });
    bindButton("caAuthFileButton",
               [this] { onBrowse("caAuthFileTextCtrl", "CA Certificate file", "CA Certificate files (*.pem)|*.pem"); });
    bindButton("settingsDefaultsButton", [this] { onRestoreDefaults(); });
    // Escape is the Cancel button.
    dialog.SetEscapeId(wxXmlResource::GetXRCID("settingsCancelButton"));
    dialog.Centre(wxBOTH);
    // ShowModal returns once a handler calls EndModal. The dialog is a member and its controls
    // still exist then, so save can read them after the window has closed.
    if (dialog.ShowModal() == SaveCode) save();
}

// With a minimum of 2, a leading number of 1 becomes 2 and 30 stays 30.
long SettingsDialogController::fieldToInt(const wxString& text, long minimum) {
    const long value = leadingNumber(text);
    return value < minimum ? minimum : value;
}

SettingsDialogController::Values SettingsDialogController::loadValues() const {
    Values v;
    v.clientCert = application->config().configGetString(ck::SSLClientCert, ck::SSLClientCertDefault);
    v.caFile = application->config().configGetString(ck::SSLCAFile, ck::SSLCAFileDefault);
    v.sslPort = application->config().configGetString(ck::SSLPort, ck::SSLPortDefault);
    v.qualifyByName = application->startFlags().qualifyByName;
    v.qualifyByInterface = application->startFlags().qualifyByInterface;
    v.autoUseDelay = application->config().configGetString(ck::AutoUseDelaySec, ck::AutoUseDelaySecDefault);
    v.autoUseRetryDelay =
        application->config().configGetString(ck::RetryAutoUseDelaySec, ck::RetryAutoUseDelaySecDefault);
    v.pingInterval =
        wxString::Format("%d", application->config().configGetInt(ck::PingInterval, ck::PingIntervalDefault));
    v.pingTimeout = wxString::Format("%d", application->config().configGetInt(ck::PingTimeout, ck::PingTimeoutDefault));
    v.compressionLimit =
        wxString::Format("%ld", application->config().configGetLong(ck::CompressionLimit, ck::CompressionLimitDefault));
    v.lookupPeriod = wxString::Format(
        "%ld", application->config().configGetLong(ck::AutoRefreshLookupPeriod, ck::AutoRefreshLookupPeriodDefault));
    v.lookupWait = wxString::Format(
        "%ld", application->config().configGetLong(ck::BonjourLookupTimeout, ck::BonjourLookupTimeoutDefault));
    v.resolutionWait = wxString::Format(
        "%ld", application->config().configGetLong(ck::BonjourResolverTimeout, ck::BonjourResolverTimeoutDefault));
    v.language = application->config().configGetString(ck::Language, ck::LanguageDefault);
    return v;
}

void SettingsDialogController::showValues(const Values& v) {
    if (auto* choice = findControl<wxChoice>(dialog, "languageChoice")) {
        choice->Clear();
        for (const LanguageEntry& entry : Languages) {
            choice->Append(entry.name);
            // The entry just appended is the last one, so its index is the count less one: "FR-FR"
            // matches when three entries are present and selects index 2. A stored code not in the
            // table leaves nothing selected.
            if (v.language == entry.code) choice->SetSelection(static_cast<int>(choice->GetCount()) - 1);
        }
    }
    putText(dialog, "clientCertFileTextCtrl", v.clientCert);
    putText(dialog, "caAuthFileTextCtrl", v.caFile);
    putText(dialog, "sslPortTextCtrl", v.sslPort);
    if (auto* box = findControl<wxCheckBox>(dialog, "autoUseQualifyNameCheckBox")) box->SetValue(v.qualifyByName);
    if (auto* box = findControl<wxCheckBox>(dialog, "autoUseQualifyInterfaceCheckBox"))
        box->SetValue(v.qualifyByInterface);
    // Limits typing to three characters, so a delay entered in digits is 999 at most. These two
    // delays are stored as text and get no minimum when written.
    for (const char* name : {"settingsAutoUseDelayTextCtrl", "settingsAutoUseRetryDelayTextCtrl"})
        if (auto* field = textField(dialog, name)) field->SetMaxLength(3);
    putText(dialog, "settingsAutoUseDelayTextCtrl", v.autoUseDelay);
    putText(dialog, "settingsAutoUseRetryDelayTextCtrl", v.autoUseRetryDelay);
    putText(dialog, "serverPingPeriodTextCtrl", v.pingInterval);
    putText(dialog, "serverPingTimeoutTextCtrl", v.pingTimeout);
    putText(dialog, "compressionThresholdTextCtrl", v.compressionLimit);
    putText(dialog, "settingsLookupPeriodTextCtrl", v.lookupPeriod);
    putText(dialog, "settingsLookupWaitTextCtrl", v.lookupWait);
    putText(dialog, "settingsLookupResolutionTextCtrl", v.resolutionWait);
}

SettingsDialogController::Values SettingsDialogController::takeValues() {
    Values v;
    v.clientCert = takeText(dialog, "clientCertFileTextCtrl", loaded.clientCert);
    v.caFile = takeText(dialog, "caAuthFileTextCtrl", loaded.caFile);
    v.sslPort = takeText(dialog, "sslPortTextCtrl", loaded.sslPort);
    auto* byName = findControl<wxCheckBox>(dialog, "autoUseQualifyNameCheckBox");
    auto* byInterface = findControl<wxCheckBox>(dialog, "autoUseQualifyInterfaceCheckBox");
    v.qualifyByName = byName ? byName->GetValue() : loaded.qualifyByName;
    v.qualifyByInterface = byInterface ? byInterface->GetValue() : loaded.qualifyByInterface;
    v.autoUseDelay = takeText(dialog, "settingsAutoUseDelayTextCtrl", loaded.autoUseDelay);
    v.autoUseRetryDelay = takeText(dialog, "settingsAutoUseRetryDelayTextCtrl", loaded.autoUseRetryDelay);
    v.pingInterval = takeText(dialog, "serverPingPeriodTextCtrl", loaded.pingInterval);
    v.pingTimeout = takeText(dialog, "serverPingTimeoutTextCtrl", loaded.pingTimeout);
    v.compressionLimit = takeText(dialog, "compressionThresholdTextCtrl", loaded.compressionLimit);
    v.lookupPeriod = takeText(dialog, "settingsLookupPeriodTextCtrl", loaded.lookupPeriod);
    v.lookupWait = takeText(dialog, "settingsLookupWaitTextCtrl", loaded.lookupWait);
    v.resolutionWait = takeText(dialog, "settingsLookupResolutionTextCtrl", loaded.resolutionWait);
    // Kept when the choice is missing or has no selection (index -1), so a language code the table
    // does not know survives a save.
    v.language = loaded.language;
    if (auto* choice = findControl<wxChoice>(dialog, "languageChoice")) {
        const int at = choice->GetSelection();
        if (at >= 0 && at < 7) v.language = Languages[at].code;
    }
    return v;
}

void SettingsDialogController::save() {
    const Values values = takeValues();
    if (values == loaded) return;
    if (wxMessageBox(getLanguageString("SAVE_SETTINGS_RESTART_QUESTION"), kProductTitle,
                     wxYES_NO | wxICON_QUESTION) != wxYES)
        return;
    writeValues(values);
    if (!application->startFlags().serviceFrontEnd) application->restartRequested = true;
    postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(false));
}

void SettingsDialogController::writeValues(const Values& v) {
    auto writeInt = [this](const char* key, const wxString& text, long minimum) {
        const long value = fieldToInt(text, minimum);
        const int clamped = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
        application->config().configWriteInt(key, clamped, true);
    };
    application->config().configWriteString(ck::SSLClientCert, v.clientCert);
    application->config().configWriteString(ck::SSLCAFile, v.caFile);
    application->config().configWriteBool(ck::QualifyByName, v.qualifyByName);
    application->config().configWriteBool(ck::QualifyByInterface, v.qualifyByInterface);
    application->config().configWriteString(ck::AutoUseDelaySec, v.autoUseDelay);
    application->config().configWriteString(ck::RetryAutoUseDelaySec, v.autoUseRetryDelay);
    writeInt(ck::PingInterval, v.pingInterval, MinPingInterval);
    writeInt(ck::PingTimeout, v.pingTimeout, MinPingTimeout);
    writeInt(ck::CompressionLimit, v.compressionLimit, LONG_MIN);
    writeInt(ck::AutoRefreshLookupPeriod, v.lookupPeriod, MinLookupPeriod);
    writeInt(ck::BonjourLookupTimeout, v.lookupWait, MinLookupWait);
    writeInt(ck::BonjourResolverTimeout, v.resolutionWait, MinResolutionWait);
    application->config().configWriteString(ck::Language, v.language);
    application->config().configWriteString(ck::SSLPort, v.sslPort);
}

// Only fills the text field; the path is stored if the dialog is then saved. Cancelling the
// chooser leaves the field as it was.
void SettingsDialogController::onBrowse(const char* field, const char* message, const char* filter) {
    wxFileDialog chooser(&dialog, message, wxString(), wxString(), filter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() == wxID_CANCEL) return;
    putText(dialog, field, chooser.GetPath());
}

void SettingsDialogController::onRestoreDefaults() {
    if (wxMessageBox(getLanguageString("CLEAR_SETTINGS_TO_DEFAULTS_QUESTION"), kProductTitle,
                     wxYES_NO | wxICON_QUESTION) != wxYES)
        return;
    if (application->startFlags().serviceFrontEnd) {
        wxString answer, error;
        if (!ipcRequest("DELETE_CONFIG_ON_EXIT", answer, error))
            wxLogWarning("The service was not asked to clear its settings: %s", error);
    } else {
        application->deleteConfigOnExit = true;
        application->restartRequested = true;
    }
    postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(false));
    dialog.EndModal(DefaultsCode);
}
