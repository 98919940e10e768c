// Stand-ins for the administration dialog's natives, for running and
// checking a script without a hub or a window: control look-ups give
// handles whose state lives in memory, texts are kept as UTF-8, requests
// to the hub and log lines are printed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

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

    // Extra helpers of the real API that need no window: wxStringLen,
    // RemoveCRLFAndTrim, the string tokenizer, LogError, InfoMsgBox,
    // ErrorMsgBox, GetClientVersion, isMR3040.
    void registerTextHelpers(ScriptEngine& engine);

    const std::string& controlText(const std::string& name) { return texts_[name]; }

private:
    uint64_t idFor(const std::string& name);
    std::function<void(const std::string&)> out_;
    std::map<std::string, uint64_t> ids_;
    std::map<uint64_t, std::string> names_;
    std::map<std::string, std::string> texts_;
    struct Tokenizer {
        std::vector<std::string> tokens;
        size_t next = 0;
    };
    std::map<uint64_t, Tokenizer> tokenizers_;
    uint64_t nextTokenizer_ = 1;
};

// Splits like the toolkit's string tokenizer in its default mode: when every
// delimiter is white space, runs of delimiters count as one and no empty
// token is returned; otherwise an empty token is returned between two
// adjacent delimiters, but none after a delimiter at the very end.
std::vector<std::string> tokenizeDefault(const std::string& text, const std::string& delims);

}  // namespace qv::script
