#include "usb/ClientDriverPreload.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "core/sys/ErrnoText.h"
#include "core/sys/Platform.h"
#include "core/sys/UniqueFd.h"
#include "core/log/ResponseOutputter.h"

namespace {

// Every text of the loading goes to the user's output and to the log.
void report(const wxString& text) {
    responseOutputter(text);
    // The text is passed as an argument, not as the format, so a percent sign in a path is printed
    // as it stands.
    if (wxLog::GetLogLevel() >= wxLOG_Error) wxLogError("%s", text);
}

// A folder that cannot be opened counts as the driver not being listed. The pattern has an
// underscore, as the kernel names the driver, although the module file is called vhci-hcd.ko.
bool vhciDriverListed() {
    const std::string dir = platform().path("/sys/bus/platform/drivers");
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (struct dirent* e = ::readdir(d)) {
        if (::fnmatch("vhci_hcd*", e->d_name, 0) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// lstat does not follow links, so even a dangling link counts as existing; trustedModule then
// refuses it.
bool fileExists(const std::string& realPath) {
    struct stat st;
    return ::lstat(realPath.c_str(), &st) == 0;
}

// A module file may be loaded only when it is a regular file owned by root,
// in a folder owned by root, neither writable by group or others.
bool trustedModule(const std::string& realPath) {
    struct stat file, folder;
    // "/opt/x/vhci-hcd.ko" gives "/opt/x"; "/vhci-hcd.ko" gives an empty string, which stands for
    // the root folder.
    std::string dir = realPath.substr(0, realPath.find_last_of('/'));
    if (dir.empty()) dir = "/";
    // lstat makes a symbolic link fail the regular-file test, while stat follows a linked folder
    // and judges its target. A root-owned file of mode 0644 passes, one of mode 0664 does not.
    if (::lstat(realPath.c_str(), &file) != 0 || ::stat(dir.c_str(), &folder) != 0) return false;
    const bool fileOk = S_ISREG(file.st_mode) && file.st_uid == 0 && (file.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    const bool folderOk = S_ISDIR(folder.st_mode) && folder.st_uid == 0 &&
                          (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return fileOk && folderOk;
}

// Loads both modules of one folder (system paths).
bool loadModulePair(const std::string& core, const std::string& vhci, Application* app) {
    // The order matters: vhci-hcd uses symbols of usbip-core and cannot be inserted before it. If
    // the second module fails, the first stays loaded.
    for (const std::string& module : {core, vhci}) {
        if (!trustedModule(platform().path(module))) {
            report(wxString::Format("Refusing to load driver %s: the file and its folder must belong to root "
                                    "and must not be writable by group or others",
                                    wxString::FromUTF8(module)));
            return false;
        }
        if (!loadModule(module, app)) return false;
    }
    return vhciDriverListed();
}

// Module loading gives some errno values a meaning of their own: ENOENT here is an unresolved
// symbol, not a missing file, so the usual text would mislead.
wxString initModuleReason(int e) {
    switch (e) {
    case ENOEXEC: return "Invalid module format";
    case ENOENT: return "Unknown symbol in module";
    case ESRCH: return "Module has wrong symbol version";
    case EINVAL: return "Invalid parameters";
    default: return errnoText(e);
    }
}

}  // namespace

bool shouldPreloadClientDriver() { return true; }

wxString getPreloadClientDriverError() { return wxString(); }

bool loadModule(const std::string& path, Application*) {
    const wxString name = wxString::FromUTF8(path);
    // The file is checked here; the platform opens it again for the kernel's
    // module-loading call.
    const UniqueFd fd(::open(platform().path(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Saved at once, because the reporting below may change errno.
        const int e = errno;
        report(wxString::Format("Failed to load driver %s, %d (%s)", name, e, errnoText(e)));
        report(wxString::Format("Cannot read '%s': %s", name, errnoText(e)));
        return false;
    }
    struct stat st;
    const bool statOk = ::fstat(fd.get(), &st) == 0;
    const int statErrno = errno;
    if (!statOk || st.st_size == 0) {
        if (statOk) report(wxString::Format("Error, zero byte %s, its probably corrupt", name));
        report(wxString::Format("Cannot read '%s': %s", name, errnoText(statOk ? errno : statErrno)));
        return false;
    }
    const int rc = platform().loadModule(path);
    if (rc != 0) {
        report(wxString::Format("init_module error inserting '%s': %d %s. Your kernel probably was not compiled "
                                "with dynamic module loading functionality",
                                name, -1, initModuleReason(rc)));
        return false;
    }
    return true;
}

bool preloadClientDriver(Application* application) {
    if (vhciDriverListed()) return true;
    // The program's result is not used; the next look at sysfs decides.
    platform().runProgram({"modprobe", "vhci-hcd"});
    if (vhciDriverListed()) return true;

    char cwd[4096];
    // If the working directory cannot be read, the search goes on with the system folder.
    if (::getcwd(cwd, sizeof cwd)) {
        const std::string here(cwd);
        // In the root folder this gives "/usbip-core.ko" rather than a path with two slashes.
        const std::string core = (here == "/" ? "" : here) + "/usbip-core.ko";
        const std::string vhci = (here == "/" ? "" : here) + "/vhci-hcd.ko";
        // A usbip-core.ko here settles the choice: the system folder is no longer tried, even if
        // vhci-hcd.ko is missing or loading fails.
        if (fileExists(platform().path(core))) {
            if (!fileExists(platform().path(vhci))) return false;
            return loadModulePair(core, vhci, application);
        }
    }
    if (fileExists(platform().path("/system/lib/modules/usbip-core.ko"))) {
        if (!fileExists(platform().path("/system/lib/modules/vhci-hcd.ko"))) return false;
        return loadModulePair("/system/lib/modules/usbip-core.ko", "/system/lib/modules/vhci-hcd.ko", application);
    }
    return false;
}
