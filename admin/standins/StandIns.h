// Stand-ins for the administration dialog's natives, for running and
// checking a script without a hub or a window: control look-ups give
// handles whose state lives in memory, texts are kept as UTF-8, requests
// to the hub and log lines are printed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "admin/api/DialogFunctions.h"
#include "admin/script/ScriptEngine.h"

namespace qv::script {

class StandIns {
public:
    // Lines the stand-ins print ("LOG:...", "RE1:...").
    explicit StandIns(std::function<void(const std::string&)> out);

    // The shapes of the reference observations: GetControl, TextCtrl,
    // Button, Enable, GetValue, SetValue, wxString, StdString, SizeT,
    // TakesSize, SubStr, Log, RemoteExec, GetFileSize, and the four
    // base-class relations wxWindow -> wxWindowBase, wxControl -> wxWindow,
    // wxTextCtrl -> wxControl, wxTextCtrl -> wxTextCtrlBase.
    void registerObservationSet(ScriptEngine& engine);

    // The dialog's functions that need no window, bound to their entries of
    // the dialog's table: wxStringLen, RemoveCRLFAndTrim, the string
    // tokenizer (the dialog's own), LogError, InfoMsgBox, ErrorMsgBox,
    // GetClientVersion, isMR3040.
    void registerTextHelpers(ScriptEngine& engine);

    const std::string& controlText(const std::string& name) { return texts_[name]; }

private:
    uint64_t idFor(const std::string& name);
    std::function<void(const std::string&)> out_;
    std::map<std::string, uint64_t> ids_;
    std::map<uint64_t, std::string> names_;
    std::map<std::string, std::string> texts_;
    std::map<uint64_t, admin::StringTokens> tokenizers_;
    uint64_t nextTokenizer_ = 1;
};

}  // namespace qv::script
