#include "admin/host/ServerAdminController.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include "core/Application.h"
#include "core/events/EncryptedRequest.h"
#include "core/events/MessageBoxEvent.h"
#include "core/events/RemoteExecResponse.h"
#include "core/events/ThreadEventId.h"
#include "core/events/ThreadEvents.h"
#include "admin/host/AdminBlock.h"
#include "admin/host/AdminText.h"
#include "admin/script/ScriptEngine.h"

namespace qv::admin {

AdminDialogSettings adminDialogSettings(Configuration& config) {
    AdminDialogSettings s;
    s.cipherIV = adminCipherIVFromConfig(config);
    const int mib = config.configGetInt(configkeys::AdminDialogMemoryMiB,
                                     static_cast<int>(configkeys::AdminDialogMemoryMiBDefault));
    if (mib > 0)
        s.memoryBudgetBytes = static_cast<uint64_t>(mib) << 20;
    else
        wxLogWarning("%s is not a positive number of MiB; %ld is used", configkeys::AdminDialogMemoryMiB,
                     configkeys::AdminDialogMemoryMiBDefault);
    return s;
}

using script::Value;

namespace {

// kMemoryUrl must stay "memory:" plus this name: the file is added and removed by the name, but
// loaded and unloaded by the URL.
constexpr char kMemoryFile[] = "ServerAdmin.xrc";
constexpr char kMemoryUrl[] = "memory:ServerAdmin.xrc";

void ensureMemoryFileSystem() {
    // Handlers are registered for the whole process and the toolkit owns them, so one is added for
    // the first dialog and kept for later ones.
    static bool added = false;
    if (!added) {
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
        added = true;
    }
}

}  // namespace

// --- default prompts --------------------------------------------------------

bool AdminPrompts::askPassword(wxWindow* parent, const wxString& serverName, wxString* password) {
    wxPasswordEntryDialog prompt(parent, "Please enter the administrator password\n(" + serverName + ")",
                                 "Enter Password", wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    // On cancel *password is left as it was, and the constructor gives up without a message.
    if (prompt.ShowModal() != wxID_OK) return false;
    *password = prompt.GetValue();
    return true;
}

wxString AdminPrompts::chooseFileForSave(wxWindow* parent, const wxString& defaultFile, const wxString& wildcard) {
    wxFileDialog d(parent, "Save File", wxEmptyString, defaultFile, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // An empty string stands for cancel, and SelectFileForSave relies on that to keep it out of
    // the path list.
    return d.ShowModal() == wxID_OK ? d.GetPath() : wxString();
}

wxString AdminPrompts::chooseFileForOpen(wxWindow* parent, const wxString& wildcard) {
    wxFileDialog d(parent, "Select File", wxEmptyString, wxEmptyString, wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return d.ShowModal() == wxID_OK ? d.GetPath() : wxString();
}

bool AdminPrompts::askYesNo(const wxString& text) {
    return wxMessageBox(text, "Quorvanta USB Share Client", wxYES_NO | wxICON_QUESTION) == wxYES;
}

wxString AdminPrompts::askText(wxWindow* parent, const wxString& message, const wxString& defaultText) {
    wxTextEntryDialog d(parent, message, "Quorvanta USB Share Client", defaultText, wxOK | wxCANCEL | wxCENTRE);
    d.ShowModal();
    return d.GetValue();
}

void AdminPrompts::runDialog(wxDialog& dialog) {
    dialog.CentreOnParent(wxBOTH);
    dialog.Show();
    dialog.Iconize(false);
    dialog.Raise();
    // Returns when the modal loop ends. The controller's constructor calls this last, so it does
    // not finish before the dialog is closed.
    dialog.ShowModal();
}

// --- construction -----------------------------------------------------------

ServerAdminController::ServerAdminController(wxWindow* parent_, const uint8_t* data, uint32_t length,
                                             uint32_t connectionId_, const wxString& serverName,
                                             AdminPrompts* prompts, const AdminDialogSettings& settings)
    : settings_(settings),
      budget_(std::make_shared<script::MemoryBudget>(settings.memoryBudgetBytes)),
      parent(parent_),
      prompts_(prompts) {
    if (!prompts_) {
        ownPrompts_ = std::make_unique<AdminPrompts>();
        prompts_ = ownPrompts_.get();
    }
    if (data && length > 0) block_.assign(data, data + length);
    blockValid_ = data || length == 0;
    connectionId = connectionId_;
    serverName_ = serverName;
}

bool ServerAdminController::build() {
    if (built_ || !blockValid_) return built_;
    if (!prompts_->askPassword(parent, serverName_, &adminPassword)) return false;

    std::string xrc;
    std::string password = utf8Of(adminPassword);
    const bool deciphered = decipherDialogBlock(password, block_.data(), block_.size(), &xrc, settings_.cipherIV);
    wipe(password);
    if (!deciphered) {
        wxLogWarning("The administrator password entered for hub %s is not correct", serverName_);
        MessageBoxEvent("That password is not correct", kMessageBoxStyleError)
            .post(ThreadEventId::DisplaySingleMessageBox);
        return false;
    }

    ensureMemoryFileSystem();
    wxMemoryFSHandler::AddFile(kMemoryFile, xrc.data(), xrc.size());
    wipe(xrc);
    memoryFileAdded = true;

    {
        wxLogNull quiet;  // the loader's own complaints about a broken text
        resourceLoaded = wxXmlResource::Get()->Load(kMemoryUrl);
    }
    if (!resourceLoaded) {
        wxLogError("serverAdmin failed to load, did you enter the correct password?");
        return false;
    }
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "mainDialog")) {
        wxLogError("No serverAdminDialog found in admin script!");
        return false;
    }
    if (!scriptDialogSetup()) return false;

    bindings_.add(ThreadEventId::RemoteExecResponse, &ServerAdminController::handleRemoteExecResponse);
    bindControls(wxXmlResource::Get()->GetResourceNode("mainDialog"));
    // However the dialog is closed, the close ends its modal loop: the
    // toolkit's default would click a cancel button, which the script's
    // button handler may take for itself.
    dialog.Bind(wxEVT_CLOSE_WINDOW, &ServerAdminController::handleClose, this);
    dialog.SetTitle("Skyvault Configuration for " + serverName_);
    built_ = !overBudget_;
    return built_;
}

void ServerAdminController::run() {
    if (!built_ || shown_) return;
    shown_ = true;
    prompts_->runDialog(dialog);
}

ServerAdminController::~ServerAdminController() {
    // The response handler uses the engine: it goes first.
    bindings_.clear();
    engine.reset();
    tokenizers_.clear();
    items_.clear();
    windows_.clear();
    if (resourceLoaded) wxXmlResource::Get()->Unload(kMemoryUrl);
    if (memoryFileAdded) wxMemoryFSHandler::RemoveFile(kMemoryFile);
    std::string pw = utf8Of(adminPassword);
    wipe(pw);
    adminPassword.clear();
}

bool ServerAdminController::scriptDialogSetup() {
    const wxXmlNode* node = wxXmlResource::Get()->GetResourceNode("script");
    if (!node) {
        wxLogError("There is no script associated with this admin gui!");
        return false;
    }
    script::ScriptLimits limits;
    limits.memoryBytes = settings_.memoryBudgetBytes;
    engine = std::make_unique<script::ScriptEngine>(limits);
    engine->setMemoryBudget(budget_);
    engine->setOutput([this](const std::string& text) {
        countOutput();
        wxLogMessage("%s", wxString::FromUTF8(text));
    });
    registerScriptApi();
    const std::string text = utf8Of(node->GetNodeContent());
    const script::ScriptResult r = enterScript([&] { return engine->evaluate(text, "__EVAL__"); });
    if (!r.ok) {
        wxLogError("scriptDialogSetup caught script exception %s", wxString::FromUTF8(r.error.text()));
        return false;
    }
    return true;
}

// Walks the dialog's XML and not the live windows, because the class and name attributes decide
// what is bound. Handlers sit on the dialog, keyed by control id: command events climb from a
// control to its parents and so arrive there.
void ServerAdminController::bindControls(const wxXmlNode* node) {
    if (!node) return;
    if (node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == "object" && node->HasAttribute("class") &&
        node->HasAttribute("name")) {
        const wxString cls = node->GetAttribute("class");
        const int id = wxXmlResource::GetXRCID(node->GetAttribute("name"));
        // Class names are compared exactly. A class not listed here, such as wxTextCtrl, gets no
        // handler.
        if (cls == "wxButton")
            dialog.Bind(wxEVT_BUTTON, &ServerAdminController::handleButtonClicked, this, id);
        else if (cls == "wxRadioButton")
            dialog.Bind(wxEVT_RADIOBUTTON, &ServerAdminController::handleRadioButtonClicked, this, id);
        else if (cls == "wxChoice")
            dialog.Bind(wxEVT_CHOICE, &ServerAdminController::handleChoiceSelected, this, id);
        else if (cls == "wxCheckBox")
            dialog.Bind(wxEVT_CHECKBOX, &ServerAdminController::handleCheckBoxClicked, this, id);
    }
    // Children are visited whatever the node itself was, since controls sit below sizers and
    // panels that are not bound.
    for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext()) bindControls(child);
}

// --- routing to the script --------------------------------------------------

script::ScriptResult ServerAdminController::enterScript(const std::function<script::ScriptResult()>& run) {
    if (overBudget_) {
        script::ScriptResult refused;
        refused.error.kind = script::ScriptError::Kind::Limit;
        refused.error.reason = "Memory limit reached";
        return refused;
    }
    if (entryDepth_++ == 0) outputsThisCall_ = 0;
    script::ScriptResult r = run();
    --entryDepth_;
    if (budget_->exceeded()) closeOverBudget();
    return r;
}

bool ServerAdminController::hold(script::BudgetShare& share, uint64_t bytes) {
    if (!budget_->fits(bytes)) {
        // Past the limit: the native's call fails and the dialog ends.
        budget_->take(bytes);
        return false;
    }
    share.resize(share.bytes() + bytes);
    return true;
}

void ServerAdminController::closeOverBudget() {
    if (!overBudget_)
        wxLogError("The administration dialog's script went over its memory budget of %llu MiB; the dialog is closed",
                   static_cast<unsigned long long>(budget_->limit() >> 20));
    overBudget_ = true;
    if (entryDepth_ > 0) return;  // the outermost entry closes it
    if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
}

void ServerAdminController::countOutput() {
    // Exactly kOutputsPerCall outputs pass and the next one throws. Further ones throw too, until
    // a new outermost entry resets the count.
    if (++outputsThisCall_ > kOutputsPerCall)
        throw std::runtime_error("Too many requests, messages and log lines from one call of the script");
}

// The event is not skipped, so the default close handling does not run. EndModal is valid only
// within a modal loop, hence the test.
void ServerAdminController::handleClose(wxCloseEvent&) {
    if (dialog.IsModal())
        dialog.EndModal(wxID_CANCEL);
    else
        dialog.Hide();
}

void ServerAdminController::callScript(const char* what, const std::string& logName, const std::string& function,
                                       const std::vector<Value>& args) {
    if (!engine || overBudget_) return;
    const script::ScriptResult r = enterScript([&] { return engine->call(function, args); });
    if (!r.ok)
        wxLogError("%s script failed, %s", wxString::FromUTF8(what + logName), wxString::FromUTF8(r.error.text()));
}

namespace {
std::string sourceName(wxCommandEvent& event) {
    auto* w = dynamic_cast<wxWindow*>(event.GetEventObject());
    // An event whose source is no window gives an empty name, which is still passed to the script.
    return w ? utf8Of(w->GetName()) : std::string();
}
}  // namespace

void ServerAdminController::handleButtonClicked(wxCommandEvent& event) {
    const std::string name = sourceName(event);
    callScript("buttonClicked ", "(" + name + ")", "buttonClicked", {Value::string(name)});
}

void ServerAdminController::handleRadioButtonClicked(wxCommandEvent& event) {
    const std::string name = sourceName(event);
    callScript("radioButtonClicked", "(" + name + ")", "radioButtonClicked", {Value::string(name)});
}

void ServerAdminController::handleChoiceSelected(wxCommandEvent& event) {
    const std::string name = sourceName(event);
    // The script is told the text of the chosen item, not its index.
    const std::string item = utf8Of(event.GetString());
    callScript("choiceSelected", "(" + name + ", " + item + ")", "choiceSelected",
               {Value::string(name), Value::string(item)});
}

void ServerAdminController::handleCheckBoxClicked(wxCommandEvent& event) {
    const std::string name = sourceName(event);
    const bool on = event.IsChecked();
    callScript("checkClicked", "(" + name + ", " + (on ? "1" : "0") + ")", "checkClicked",
               {Value::string(name), Value::boolean(on)});
}

void ServerAdminController::handleRemoteExecResponse(wxThreadEvent& event) {
    const RemoteExecResponse* answer = takePayload<RemoteExecResponse>(event);
    if (!answer || !engine || overBudget_) return;
    if (answer->connectionId != connectionId) {
        wxLogError("handleRemoteExecResponse ignored an answer from another hub's connection");
        return;
    }
    std::string password = utf8Of(adminPassword);
    RemoteExecRecord record;
    const AnswerRead read =
        readRemoteExecAnswer(password, answer->data.data(), answer->data.size(), &record, settings_.cipherIV);
    wipe(password);
    switch (read) {
        case AnswerRead::NotARecord:
            wxLogError("handleRemoteExecResponse dropped an answer that is not a valid record");
            return;
        case AnswerRead::NotAPlainName:
            wxLogError("handleRemoteExecResponse refused an answer naming no plain function name");
            return;
        case AnswerRead::NothingToCall:
            return;
        case AnswerRead::Call:
            break;
    }
    std::vector<Value> args{Value::string(record.first)};
    if (!record.third.empty()) args.push_back(Value::string(record.third));
    const script::ScriptResult r = enterScript([&] { return engine->call(record.function, args); });
    if (!r.ok) wxLogError("handleRemoteExecResponse script failed, %s", wxString::FromUTF8(r.error.text()));
}

// --- helpers of the script functions ----------------------------------------

Value ServerAdminController::windowHandle(wxWindow* window, const std::string& cls) {
    if (!window) return Value::handle(cls, 0);
    // A window keeps its first id however often it is looked up, so repeated lookups do not grow
    // the table. The class is not stored: GetControl and CheckBox give the same id for one check
    // box, under two class names.
    for (const auto& [id, ref] : windows_)
        if (ref.get() == window) return Value::handle(cls, id);
    const uint64_t id = nextHandle_++;
    windows_[id] = window;
    return Value::handle(cls, id);
}

// Looks the id up afresh on each use, because a control can be destroyed while the script still
// holds its handle. An unknown id and a vanished window end in the same exception, so callers need
// no null test.
wxWindow* ServerAdminController::windowOf(const Value& handle) const {
    const script::Handle& h = handle.handleData();
    const auto it = windows_.find(h.id);
    wxWindow* w = it == windows_.end() ? nullptr : it->second.get();
    if (!w) throw std::runtime_error("The control is gone");
    return w;
}

StringTokens* ServerAdminController::tokenizerOf(const Value& handle) const {
    const auto it = tokenizers_.find(handle.handleData().id);
    if (it == tokenizers_.end()) throw std::runtime_error("No such tokenizer");
    return &it->second->tokens;
}

namespace {
// Goes depth first, a parent before its children, so among duplicates the first in that order
// wins.
wxWindow* findByName(wxWindow* w, const wxString& name) {
    if (w->GetName() == name) return w;
    for (wxWindow* child : w->GetChildren())
        if (wxWindow* found = findByName(child, name)) return found;
    return nullptr;
}
wxWindow* findByLabel(wxWindow* w, const wxString& label) {
    // GetLabel includes the mnemonic mark, so a button labelled "&Save" is found by that text and
    // not by "Save".
    if (w->GetLabel() == label) return w;
    for (wxWindow* child : w->GetChildren())
        if (wxWindow* found = findByLabel(child, label)) return found;
    return nullptr;
}
}  // namespace

wxWindow* ServerAdminController::findControl(const wxString& name) const {
    auto* self = const_cast<wxDialog*>(&dialog);
    // Names are tried over the whole tree before any label, so a control labelled "OK" cannot hide
    // one named "OK" that comes later.
    if (wxWindow* w = findByName(self, name)) return w;
    return findByLabel(self, name);
}

bool ServerAdminController::pathChosen(const std::string& path) const {
    // The comparison is exact, so another spelling of the same file does not match.
    return !path.empty() && std::find(chosenPaths.begin(), chosenPaths.end(), path) != chosenPaths.end();
}

bool ServerAdminController::chosenOrRefused(const char* function, const std::string& path) const {
    if (pathChosen(path)) return true;
    // Once per function: a script that keeps trying cannot flood the log.
    if (refusalLogged_.insert(function).second)
        wxLogWarning("%s refused \"%s\": a path that no file dialog of this administration dialog returned",
                     function, fromScript(path));
    return false;
}

void ServerAdminController::sendEncrypted(int eventId, const std::vector<unsigned char>& plainIn) {
    std::vector<unsigned char> plain = plainIn;
    std::vector<unsigned char> cipher;
    std::string password = utf8Of(adminPassword);
    const bool ok = encipherAdmin(password, plain.data(), plain.size(), &cipher, settings_.cipherIV);
    wipe(password);
    wipe(plain);
    if (!ok) throw std::runtime_error("The request could not be enciphered with the administrator password");
    const EncryptedRequest request(cipher.data(), static_cast<int32_t>(cipher.size()), connectionId);
    postThreadEventWithId(eventId, request);
}

}  // namespace qv::admin
