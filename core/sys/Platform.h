// The one door to the kernel and the system: sysfs, uname, module loading,
// modprobe, syslog and the pid-file folder, the effective user.  Everything
// that touches them goes through platform(), whose paths are resolved below a
// root folder ("/" in the program).  Unit tests install a Platform with a
// temporary root and a fake kernel peer behind it.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// The kernel's own description of itself, as uname reports it.
struct KernelIdentity {
    std::string sysname;   // "Linux"
    std::string release;   // "5.10.0-21-amd64"
    std::string version;   // "#1 SMP Debian 5.10.162-1 (2023-01-21)"
    std::string machine;   // "x86_64"
};

class Platform {
public:
    explicit Platform(std::string root = "/");
    virtual ~Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // The root folder all system paths are resolved under.
    const std::string& root() const { return root_; }
    // An absolute system path ("/sys/devices/platform/vhci_hcd") below root.
    // With root "/" the path comes back unchanged; otherwise exactly one "/"
    // joins the root and the path.
    std::string path(const std::string& systemPath) const;

    // Kernel release text ("5.10.0-21-amd64"); false with errno set on failure.
    virtual bool kernelRelease(std::string* release);
    // All four uname texts; false with errno set on failure.
    virtual bool kernelIdentity(KernelIdentity* identity);
    // True on Android: the kernel version names it, or "/data/data" is a
    // folder.  Worked out once and then remembered.
    virtual bool isAndroid();
    virtual uid_t effectiveUser();
    // The effective user's login name and full name (the password database's
    // comment field up to the first comma, possibly empty); false when the
    // user has no entry.
    virtual bool userAccount(std::string* login, std::string* fullName);

    // Runs a program directly (no shell) and waits; the exit status, or -1
    // (errno set) when it could not be started.  argv[0] is looked up on PATH
    // when it has no "/".  A program ended by a signal gives 128 plus the
    // signal number, as a shell would report it.
    virtual int runProgram(const std::vector<std::string>& argv);
    // Starts a program the same way and leaves it running: 0 once it runs,
    // or -1 (errno set) when it could not be started.
    virtual int startProgram(const std::vector<std::string>& argv);
    // Runs a line through /bin/sh (only for lines whose text is the job, such
    // as configured hooks); the exit status, or -1.
    virtual int runShell(const std::string& line);
    // Loads a kernel module from a file (finit_module); 0 or an errno value.
    virtual int loadModule(const std::string& file);

    // One-line system files (sysfs attributes such as "attach" or "status").
    // Both take a system path, resolved with path().  readFile reads at most
    // maxBytes; writeFile writes the whole text with a single write, as sysfs
    // attributes need, into a file that must exist already.  false with errno
    // set on failure.
    virtual bool readFile(const std::string& systemPath, std::string* out,
                          size_t maxBytes = 65536);
    virtual bool writeFile(const std::string& systemPath, const std::string& data);
    // Whether a system path exists as a folder, or may be written by this
    // process (access(2) with W_OK).
    virtual bool isDirectory(const std::string& systemPath);
    virtual bool isWritable(const std::string& systemPath);

    // The system log: opened once with an ident (kept alive here, as openlog
    // requires); every record is sent with the fixed format "%s".
    virtual void openSystemLog(const std::string& ident);
    virtual void writeSystemLog(int priority, const std::string& text);

private:
    std::string root_;
    std::once_flag androidOnce_;
    bool android_ = false;
    std::string syslogIdent_;
};

// The platform in use (a default one until setPlatform is called).
Platform& platform();
// Installs a platform (owned by the caller, or nullptr for the default).
void setPlatform(Platform* p);
