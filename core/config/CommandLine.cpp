#include "core/config/CommandLine.h"

#include <cstring>

#include <wx/cmdline.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "core/config/ConfigStore.h"
#include "core/sys/Platform.h"
#include "core/text/ProductInfo.h"

namespace {

constexpr const char* kSystemLogTarget = "OSEventLog";
constexpr const char* kAndroidConfigFile = "/data/data/qvclient.ini";

// A path relative to the current folder, made absolute (nothing else about
// it is changed).
wxString absolutePath(const wxString& path) {
    if (path.empty() || wxFileName(path).IsAbsolute()) return path;
    wxString cwd = wxGetCwd();
    if (cwd.empty()) return path;
    if (!cwd.EndsWith("/")) cwd += "/";
    return cwd + path;
}

wxString optionValue(const wxCmdLineParser& parser, const char* name) {
    wxString value;
    if (!parser.Found(name, &value)) return wxString();
    return value;
}

}  // namespace

wxString commandLineLogo() {
    return wxString::Format("%s %s, %s", kProductTitle, kProductVersion, kProductTitle);
}

void initCmdLine(wxCmdLineParser& parser) {
    parser.SetLogo(commandLineLogo());
    parser.SetSwitchChars("-");
    parser.AddSwitch("h", "help", "Display this help", wxCMD_LINE_OPTION_HELP);
    parser.AddOption("c", "config", "configuration file to use");
    parser.AddSwitch("a", "admin", "administrator mode");
    parser.AddOption("t", "control", "Issue command to running client");
    parser.AddSwitch("p", "preferipv6", "Prefer IPv6/IPv4 dual-stack");
    parser.AddOption("q", "language", "Set language [EN-US, ZH-CN, FR-FR, RU-RU, DE-DE, IT-IT, ES-AR]");
    parser.AddSwitch("e", "autofind-off", "Start with auto-find off");
    parser.AddSwitch("g", "start-minimized", "Start the client minimized");
    parser.AddOption("r", "redirect",
                     "When used with argument t, redirect output to file instead of console");
    parser.AddOption("l", "log", "log file to write (\"OSEventLog\"=syslog)");
    parser.AddSwitch("m", wxEmptyString, wxEmptyString);
    parser.AddSwitch("n", "daemon", "run as a daemon");
}

bool onCmdLineParsed(const wxCmdLineParser& parser, CommandLineOptions& options) {
    options.language = optionValue(parser, "q").Upper();

    wxString config;
    if (parser.Found("c", &config))
        options.configFile = ConfigStore::normalizeConfigPath(config);
    else
        options.configFile = platform().isAndroid() ? wxString(kAndroidConfigFile) : wxString();

    options.controlCommand = optionValue(parser, "t");
    options.redirectFile = optionValue(parser, "r");
    options.helpRequested = parser.Found("h");
    options.adminMode = parser.Found("a");
    options.preferIPv6 = parser.Found("p");
    if (parser.Found("e")) options.autoFind = false;
    options.startMinimized = parser.Found("g");
    options.daemonMode = parser.Found("n");

    wxString log;
    if (parser.Found("l", &log))
        options.logTarget = log == kSystemLogTarget ? log : absolutePath(log);
    else
        options.logTarget = options.daemonMode ? wxString(kSystemLogTarget) : wxString();

    options.traceMsgs = parser.Found("m");
    return true;
}

bool isConsoleInvocation(int argc, const char* const argv[]) {
    static const char* const words[] = {
        "-d", "--drivers", "-i", "--install-service", "-w", "-u", "--uninstall-service",
        "-t", "--control", "-n", "--daemon",
    };
    if (argc < 2 || !argv) return false;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        for (const char* word : words)
            if (std::strcmp(argv[i], word) == 0) return true;
    }
    return false;
}
