// The one door to the kernel and the system: sysfs, uname, module loading,
// modprobe, syslog and the pid-file folder, the effective user.  Everything
// that touches them goes through platform(), whose paths are resolved below a
// root folder ("/" in the program).  Unit tests install a Platform with a
// temporary root and a fake kernel peer behind it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class Platform {
public:
    explicit Platform(std::string root = "/");
    virtual ~Platform() = default;

    // The root folder all system paths are resolved under.
    const std::string& root() const { return root_; }
    // An absolute system path ("/sys/devices/platform/vhci_hcd") below root.
    std::string path(const std::string& systemPath) const;

    // Kernel release text ("5.10.0-21-amd64"); false with errno set on failure.
    virtual bool kernelRelease(std::string* release);
    virtual uid_t effectiveUser();
    // Runs a program directly (no shell) and waits; the exit status, or -1
    // when it could not be started.
    virtual int runProgram(const std::vector<std::string>& argv);
    // Runs a line through /bin/sh (only for lines whose text is the job, such
    // as configured hooks); the exit status, or -1.
    virtual int runShell(const std::string& line);
    // Loads a kernel module from a file (finit_module); 0 or an errno value.
    virtual int loadModule(const std::string& file);

private:
    std::string root_;
};

// The platform in use (a default one until setPlatform is called).
Platform& platform();
// Installs a platform (owned by the caller, or nullptr for the default).
void setPlatform(Platform* p);
