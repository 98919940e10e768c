// Program entry and the application creator: the one place that knows every
// concrete part.  The console words of the command line choose the console
// application class before the toolkit starts; otherwise the desktop class.
#include <malloc.h>
#include <cstdlib>
#include <ctime>

#include <wx/app.h>
#include <wx/init.h>

#include "core/config/CommandLine.h"
#include "core/ConsoleApplication.h"
#include "gui/GUIApplication.h"
#include "control/IPCPaths.h"
#include "core/sys/PlatformPaths.h"
#include "app/PosixInstanceChannel.h"
#include "hub/ConnectionManager.h"
#include "app/LinuxDriverLayer.h"
#include "hub/TCPTransport.h"
#include "hub/ThreadEventKeyPasswordPrompt.h"

namespace {

// Set by main before the toolkit starts; read by createApplication.
bool consoleMode = false;

// The desktop asks for the password of an enciphered client key through
// the main thread; a daemon has nobody to ask (the key then fails at once).
ThreadEventKeyPasswordPrompt gKeyPasswordPrompt;

// The connection manager of this run: the driver layer reaches the hubs
// through it from the time it exists until it is deleted.
class RunConnectionManager : public ConnectionManager {
public:
    RunConnectionManager(LocalApplication& application, ClientDriverSlot& driver, LinuxDriverLayer& driverLayer)
        : ConnectionManager(&application, &driver, application.startFlags().preferIPv6), driverLayer_(driverLayer) {
        driverLayer_.setConnectionManager(this);
    }
    ~RunConnectionManager() override {
        driverLayer_.setConnectionManager(nullptr);
        TCPTransport::setKeyPasswordPrompt(nullptr);
        gKeyPasswordPrompt.stop();
    }

private:
    LinuxDriverLayer& driverLayer_;
};

ApplicationComponents makeComponents() {
    ApplicationComponents parts;
    parts.channel = std::make_unique<PosixInstanceChannel>(IPCPaths::forPipePath(platformPaths().ipcPath));
    // The components outlive the connection manager the core makes from them.
    auto driverLayer = std::make_unique<LinuxDriverLayer>();
    LinuxDriverLayer* layer = driverLayer.get();
    parts.driver = std::move(driverLayer);
    parts.createHubLayer = [layer](LocalApplication& application,
                                   ClientDriverSlot& driver) -> std::unique_ptr<HubLayer> {
        auto manager = std::make_unique<RunConnectionManager>(application, driver, *layer);
        if (!application.startFlags().daemonMode) TCPTransport::setKeyPasswordPrompt(&gKeyPasswordPrompt);
        return manager;
    };
    return parts;
}

wxAppConsole* createApplication() {
    if (consoleMode) return new ConsoleApplication(makeComponents());
    return new GUIApplication(makeComponents());
}

const wxAppInitializer gApplicationCreator(&createApplication);

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Every hub connection has threads of its own.  With glibc's default of
    // one allocator arena per thread (up to eight per core) the free memory
    // of a hundred arenas is spread over the resident set, which then grows
    // with each burst of work (a lookup refresh offering every manual hub
    // again) although the memory in use does not.  A few shared arenas keep
    // the resident set small and flat.
    mallopt(M_ARENA_MAX, 4);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    initPlatformPaths();
    // Without a display the desktop class could not even start its toolkit:
    // the console class still shows help and option errors, and says why
    // the window cannot come.
    consoleMode = isConsoleInvocation(argc, argv) || !hasDisplay();

    const int toolkitResult = wxEntry(argc, argv);
    // The toolkit could not start at all (no display for the desktop).
    if (!LocalApplication::initReached() && toolkitResult != 0) return kExitStatusStartFailed;
    return platformPaths().exitCode;
}
