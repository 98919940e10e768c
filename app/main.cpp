// Program entry: parses the command line, loads the configuration and runs
// in the foreground, or as a daemon with -n, until it is asked to stop.
#include <csignal>
#include <cstdio>
#include <pthread.h>

#include <wx/cmdline.h>
#include <wx/init.h>

#include "CommandLine.h"
#include "ConfigStore.h"
#include "Daemon.h"
#include "ResponseOutputter.h"

namespace {

// Waits for SIGTERM or SIGINT, which are blocked in every thread so that only
// this wait receives them.
void waitForStopSignal(const sigset_t& stopSignals) {
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "Failed to initialise wxWidgets\n");
        return kExitStatusStartFailed;
    }

    wxCmdLineParser parser(argc, argv);
    initCmdLine(parser);
    const int parsed = parser.Parse(true);
    if (parsed == -1) return 0;                       // -h: usage shown
    if (parsed != 0) return kExitStatusStartFailed;   // error and usage shown

    CommandLineOptions options;
    onCmdLineParsed(parser, options);
    setResponseOutputMode(options.redirectFile, options.daemonMode);

    const wxString programName = programShortName(argc > 0 ? argv[0] : nullptr);
    if (options.daemonMode && !daemonize(programName)) return kExitStatusStartFailed;

    {
        ConfigStore config;
        config.setConfigFile(options.configFile);
        config.initializeAndLoadConfig();
        waitForStopSignal(stopSignals);
        config.close();
    }

    if (options.daemonMode) removeDaemonPidFile(programName);
    return 0;
}
