// The toolkit application object of console mode (the daemon and the
// one-shot -t client): an event loop without windows, with the client core
// as its second base.
#pragma once

#include <wx/app.h>

#include "LocalApplication.h"

class ConsoleApplication : public wxAppConsole, public LocalApplication {
public:
    explicit ConsoleApplication(ApplicationComponents components);

    bool OnInit() override;
    void OnFatalException() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;

protected:
    bool runToolkitOnInit() override;
};
