/*
 * Decides at start-up whether the kernel's vhci_hcd driver is present, running modprobe only when
 * it is not listed yet.
 */
#include "StandInDriverLayer.h"

#include <dirent.h>
#include <fnmatch.h>
#include <string>

#include <wx/log.h>

#include "Platform.h"
#include "ResponseOutputter.h"

namespace {

bool vhciDriverListed() {
    DIR* dir = ::opendir(platform().path("/sys/bus/platform/drivers").c_str());
    if (!dir) return false;
    bool found = false;
    while (const struct dirent* entry = ::readdir(dir)) {
        // The pattern accepts suffixed names such as "vhci_hcd.0". A directory that cannot be
        // opened counts as not listed.
        if (::fnmatch("vhci_hcd*", entry->d_name, 0) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

bool StandInDriverLayer::preloadClientDriver(Application&) {
    if (vhciDriverListed()) return true;
    const int status = platform().runProgram({"modprobe", "vhci-hcd"});
    // The listing decides, not the exit status: a failed modprobe is forgiven if the driver is
    // there, and a status of 0 without the driver is still an error.
    if (vhciDriverListed()) return true;
    const wxString text =
        status < 0 ? wxString("The vhci-hcd kernel module could not be loaded: modprobe could not be run")
                   : wxString::Format("The vhci-hcd kernel module could not be loaded (modprobe exit status %d)",
                                      status);
    responseOutputter(text);
    wxLogError("%s", text);
    return false;
}
