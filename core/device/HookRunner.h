// Runs the configured shell commands of the event hooks ("/Events/...")
// without holding up the main thread.
//
// A command runs through "/bin/sh -c" on a worker thread, which waits for
// it.  When it ends, "Executed <key> \"<command>\" returned <status>" is
// logged (the raw wait status; -1 when no shell could be started) and the
// caller's continuation runs on the main thread.  A command still running
// after the time limit is left to run on; its continuation then runs at
// once (with a warning), so a hook that never ends never stops the device
// logic, and from then on one watching thread, shared by every late hook,
// waits for it and logs its end.  Continuations of a runner that was destroyed never run.  A command
// whose files another user could change (see HookFileCheck.h) is not run:
// "Hook <key> \"<command>\" refused: <reason>" is logged as a warning and
// the continuation runs at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <wx/event.h>
#include <wx/string.h>

class HookRunner {
public:
    explicit HookRunner(wxEvtHandler* mainThreadTarget,
                        std::chrono::milliseconds timeLimit = std::chrono::seconds(30));
    ~HookRunner();
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;

    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }
    // Main thread.
    void run(const wxString& key, const wxString& command, std::function<void()> then);

private:
    struct Shared;
    class LateHooks;
    std::shared_ptr<Shared> shared_;
    std::chrono::milliseconds timeLimit_;
};
