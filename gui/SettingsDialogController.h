// The advanced settings dialog: TLS files and port, auto-use qualification
// and delays, keep-alive period and time-out, compression threshold, lookup
// timings and the language.  Saving changed values asks whether to restart;
// on Yes every value is written (integers raised to their minimum) and the
// program ends and starts again with the same arguments.  "Restore Default
// Settings" deletes the whole configuration at exit and restarts.  Modal;
// runs inside the constructor.  Main thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class Application;

class SettingsDialogController {
public:
    // Modal results: save, cancel, defaults restored.
    static constexpr int SaveCode = 1;
    static constexpr int CancelCode = 0;
    static constexpr int DefaultsCode = 2;

    // The minimum each integer field is raised to.
    static constexpr long MinPingInterval = 2;
    static constexpr long MinPingTimeout = 1;
    static constexpr long MinLookupPeriod = 10;
    static constexpr long MinLookupWait = 2;
    static constexpr long MinResolutionWait = 2;

    // The languages offered, in order: shown name and code.
    struct LanguageEntry {
        const char* name;
        const char* code;
    };
    static const LanguageEntry Languages[7];

    SettingsDialogController(wxWindow* parent, Application* application);

    // Typed text as stored: its leading number, at least minimum.
    static long fieldToInt(const wxString& text, long minimum);

private:
    struct Values {
        wxString clientCert, caFile;
        bool qualifyByName = false, qualifyByInterface = false;
        wxString autoUseDelay, autoUseRetryDelay, pingInterval, pingTimeout, compressionLimit;
        wxString lookupPeriod, lookupWait, resolutionWait, language, sslPort;
        bool operator==(const Values& other) const;
    };

    Values loadValues() const;
    void showValues(const Values& values);
    Values takeValues();
    void save();
    void writeValues(const Values& values);
    void onBrowse(const char* field, const char* message, const char* filter);
    void onRestoreDefaults();

    Application* application;
    wxDialog dialog;
    Values loaded;
};
