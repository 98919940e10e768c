// The toolkit application object of console mode (the daemon and the
// one-shot -t client): an event loop without windows, with the client core
// as its second base.
#pragma once

#include <wx/app.h>

#include "core/LocalApplication.h"

class ConsoleApplication : public wxAppConsole, public LocalApplication {
public:
    explicit ConsoleApplication(ApplicationComponents components);

    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;
    // Lines logged on other threads wait in the toolkit's buffer until the
    // main thread flushes it, which the console loop does only when it wakes
    // with nothing queued.  A worker that logs and then posts an event (a
    // closing connection does) would leave its line unwritten until the
    // exit, so the buffer is flushed after every round of queued events.
    void ProcessPendingEvents() override;

protected:
    bool runToolkitOnInit() override;
};
