// One control request split for its command: the command word and up to
// three arguments, plus the texts the few commands need that read past the
// tokens (EVT, CONFIG_WRITE_STRING, CONFIG_READ_STRING).
#pragma once

#include <memory>

#include <wx/string.h>

class ListenFor;

struct IPCCommandArgs {
    wxString request;  // as received
    wxString trimmed;  // white space removed at both ends
    wxString word;     // first token, trimmed and upper-cased
    wxString arg1, arg2, arg3;  // second to fourth tokens as sent, empty when absent
    bool hasThirdToken = false;

    // Everything after the first comma of the trimmed request.
    wxString afterFirstComma() const;
    // Everything after the second comma of the trimmed request; empty
    // when there is no second comma.
    wxString afterSecondComma() const;

    // Splits a request line the way the dispatcher does.
    static IPCCommandArgs parse(const wxString& request);
};

// What a command hands back: its answer, and the waiter it registered.
struct IPCCommandResult {
    IPCCommandResult() = default;
    IPCCommandResult(const wxString& answer_) : answer(answer_) {}  // NOLINT: implicit on purpose
    IPCCommandResult(const char* answer_) : answer(answer_) {}      // NOLINT
    IPCCommandResult(const wxString& answer_, std::shared_ptr<ListenFor> waiter)
        : answer(answer_), listenFor(std::move(waiter)) {}

    wxString answer;
    std::shared_ptr<ListenFor> listenFor;
};
