// The hub administration dialog: asks for the hub's administrator password,
// deciphers the hub's dialog block, builds the dialog "mainDialog" from its
// XRC text, runs the script the block carries and routes the dialog's
// control events and the hub's answers to functions of that script, on the
// main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/weakref.h>

#include "admin/api/DialogFunctions.h"
#include "admin/script/MemoryBudget.h"

#include "core/crypto/AdminCipher.h"
#include "core/config/ConfigKeys.h"
#include "core/events/EventBindings.h"

class wxXmlNode;

namespace qv::script {
class ScriptEngine;
class Value;
struct ScriptResult;
}

namespace qv::admin {

// The questions the administration dialog asks the user; tests answer them.
class AdminPrompts {
public:
    virtual ~AdminPrompts() = default;
    // False when the user cancels.
    virtual bool askPassword(wxWindow* parent, const wxString& serverName, wxString* password);
    // Empty when cancelled.
    virtual wxString chooseFileForSave(wxWindow* parent, const wxString& defaultFile, const wxString& wildcard);
    virtual wxString chooseFileForOpen(wxWindow* parent, const wxString& wildcard);
    virtual bool askYesNo(const wxString& text);
    virtual wxString askText(wxWindow* parent, const wxString& message, const wxString& defaultText);
    // Shows the built dialog until it closes.
    virtual void runDialog(wxDialog& dialog);
};

// What the client's settings say about its administration dialogs.
struct AdminDialogSettings {
    AdminCipherIV cipherIV = defaultAdminCipherIV();
    uint64_t memoryBudgetBytes = uint64_t(configkeys::AdminDialogMemoryMiBDefault) << 20;
};
// Read from the configuration; a budget that is not a positive number of
// MiB is logged and the default used.
AdminDialogSettings adminDialogSettings(Configuration& config);

// One hub's administration dialog.  Made with the hub's enciphered block,
// it is built (password, deciphering, the dialog and its script) by build()
// and shown until it closes by run().  The text of the dialog is a resource
// under a fixed name, so there is one at a time (the caller sees to that).
class ServerAdminController : public wxObject {
public:
    ServerAdminController(wxWindow* parent, const uint8_t* data, uint32_t length, uint32_t connectionId,
                          const wxString& serverName, AdminPrompts* prompts = nullptr,
                          const AdminDialogSettings& settings = AdminDialogSettings());
    ~ServerAdminController() override;
    ServerAdminController(const ServerAdminController&) = delete;
    ServerAdminController& operator=(const ServerAdminController&) = delete;

    // Asks for the password and builds the dialog; false (with its log line
    // or message) when there is none to show.
    bool build();
    // Shows the built dialog until it closes.
    void run();

    // Whether the dialog was built and shown (for callers and tests).
    bool wasShown() const { return shown_; }
    wxDialog& dialogWindow() { return dialog; }

    // Entry points of the control and answer handlers (public for tests).
    void handleButtonClicked(wxCommandEvent& event);
    void handleRadioButtonClicked(wxCommandEvent& event);
    void handleChoiceSelected(wxCommandEvent& event);
    void handleCheckBoxClicked(wxCommandEvent& event);
    void handleRemoteExecResponse(wxThreadEvent& event);
    void handleClose(wxCloseEvent& event);

    // What one call into the script may send or write at most: requests to
    // the hub, message boxes and log lines together.  A script that loops
    // over them fails as a script error instead of queueing without end.
    static constexpr int kOutputsPerCall = 10000;
    // The largest file GetFileData gives to the script (as hex text, five
    // characters per byte).
    static constexpr uint64_t kFileDataBytes = 16u << 20;

private:
    bool scriptDialogSetup();
    void bindControls(const wxXmlNode* node);
    void registerScriptApi();
    void callScript(const char* what, const std::string& logName, const std::string& function,
                    const std::vector<script::Value>& args);

    // Script handles: windows are held weakly, so a handle whose control is
    // gone fails as a script error instead of reaching freed memory.
    script::Value windowHandle(wxWindow* window, const std::string& cls);
    wxWindow* windowOf(const script::Value& handle) const;
    template <class T>
    T* controlOf(const script::Value& handle) const {
        T* c = dynamic_cast<T*>(windowOf(handle));
        if (!c) throw std::runtime_error("The control is of another class");
        return c;
    }
    StringTokens* tokenizerOf(const script::Value& handle) const;
    wxWindow* findControl(const wxString& name) const;

    // Runs one entry into the script (evaluation, handler, answer); nested
    // entries from modal loops share the budget of the outermost one.
    script::ScriptResult enterScript(const std::function<script::ScriptResult()>& run);
    void countOutput();
    // Holds `bytes` more in share against the dialog's budget; false (and
    // the budget over, so that the running call fails) when they do not fit.
    bool hold(script::BudgetShare& share, uint64_t bytes);
    // Ends a dialog whose script went over its budget.
    void closeOverBudget();

    bool pathChosen(const std::string& path) const;
    // pathChosen, with a log line naming the function when it is not.
    bool chosenOrRefused(const char* function, const std::string& path) const;
    void sendEncrypted(int eventId, const std::vector<unsigned char>& plain);

    AdminDialogSettings settings_;
    std::shared_ptr<script::MemoryBudget> budget_;
    bool overBudget_ = false;
    std::unique_ptr<script::ScriptEngine> engine;
    wxDialog dialog;
    uint32_t connectionId = 0;
    wxString adminPassword;
    bool memoryFileAdded = false;
    bool resourceLoaded = false;
    wxWindow* parent = nullptr;
    std::vector<std::string> chosenPaths;
    mutable std::set<std::string> refusalLogged_;

    std::unique_ptr<AdminPrompts> ownPrompts_;
    AdminPrompts* prompts_ = nullptr;
    std::vector<uint8_t> block_;
    bool blockValid_ = false;
    wxString serverName_;
    bool built_ = false;
    bool shown_ = false;
    int entryDepth_ = 0;
    int outputsThisCall_ = 0;
    uint64_t nextHandle_ = 1;
    std::map<uint64_t, wxWeakRef<wxWindow>> windows_;
    // A tokenizer the script made, with what it holds against the budget.
    struct Tokenizer {
        StringTokens tokens;
        script::BudgetShare share;
    };
    std::map<uint64_t, std::unique_ptr<Tokenizer>> tokenizers_;
    // Items the script appended, per control handle.
    std::map<uint64_t, std::unique_ptr<script::BudgetShare>> items_;
    EventBindings<ServerAdminController> bindings_{this};
};

}  // namespace qv::admin
