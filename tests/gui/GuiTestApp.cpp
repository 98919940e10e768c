// The toolkit application of the window tests.  The test program's
// environment starts the toolkit through the application creator below, so
// the GTK port is initialised; without a DISPLAY the creator first starts a
// private Xvfb (asking it for a free display number), which lives as long
// as the test program (and no longer: it is told to end when the program
// ends, however abruptly, so that it never holds the test's output open).
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>

namespace {

pid_t gXvfb = -1;

void stopXvfb() {
    if (gXvfb > 0) {
        kill(gXvfb, SIGTERM);
        waitpid(gXvfb, nullptr, 0);
        gXvfb = -1;
    }
}

// Starts "Xvfb -displayfd" and reads the display number it chose.
bool startXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t parent = getpid();
    gXvfb = fork();
    if (gXvfb == 0) {
        close(fds[0]);
        // A program that ends without its exit handlers (a sanitizer's
        // report, a crash) takes its Xvfb with it.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::atexit(stopXvfb);
    return true;
}

class GuiTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

wxAppConsole* createTestApp() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) startXvfb();
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    return new GuiTestApp;
}

const wxAppInitializer gTestAppCreator(&createTestApp);

}  // namespace
