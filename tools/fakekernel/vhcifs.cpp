// vhcifs: the fake kernel for whole-program tests, as a file system.
//
//   vhcifs [--busy] MOUNTPOINT
//
// Mounts (FUSE) the files of vhci_hcd controller 0 ("attach", "detach",
// "status", "nports") at MOUNTPOINT, normally /sys/devices/platform/
// vhci_hcd.0 inside a test's private mount namespace, and serves them from a
// FakeKernel.  A write of an attach line acts as the kernel's: while the
// writer still waits in write(), the socket it names is taken from the
// writing process (pidfd_getfd) and served by a USB/IP peer, so the writer
// may close its descriptor as soon as the write returns.  Each attached
// device is then exercised once, as a kernel enumerating it would start:
// GET_DESCRIPTOR of the device descriptor, then a 64 KiB bulk loopback (OUT
// on endpoint 1, IN on endpoint 2).  Every step is printed on one flushed
// line: "mounted", "attached port P devid D speed S", "device descriptor:
// <hex>", "bulk loopback 65536 bytes: ok" (or "... FAILED: why"),
// "detached port P".  With --busy the device then gets bulk transfers
// without pause, four in flight ("transfers in flight"), until it goes
// ("transfers ended: N answered, M failed, V violations").  SIGTERM or
// SIGINT unmounts and ends the program.
#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/fakekernel/FakeKernel.h"
#include "core/sys/ErrnoText.h"
#include "core/sys/Mutex.h"
#include "core/sys/Platform.h"
#include "core/sys/UniqueFd.h"

namespace {

fakekernel::FakeKernel* gKernel = nullptr;
std::string gBacking;  // the controller's folder inside the fake kernel's tree
Mutex gPrintMutex;
std::vector<std::thread> gExercises;
bool gBusy = false;  // --busy: keep transfers going after the first exercise

void say(const std::string& line) {
    MutexLock lock(gPrintMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool isFile(const char* path) {
    return std::strcmp(path, "/attach") == 0 || std::strcmp(path, "/detach") == 0 ||
           std::strcmp(path, "/status") == 0 || std::strcmp(path, "/nports") == 0;
}

std::string readBacking(const char* path) {
    std::ifstream f(gBacking + path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The process (thread group) of a thread id.
pid_t processOf(pid_t tid) {
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Tgid:", 0) == 0) return pid_t(std::atol(line.c_str() + 5));
    }
    return tid;
}

// A copy, in this process, of descriptor fd of the writing process.
int takeDescriptor(pid_t writer, int fd) {
    const UniqueFd pidfd(int(syscall(SYS_pidfd_open, processOf(writer), 0)));
    if (!pidfd) return -1;
    return int(syscall(SYS_pidfd_getfd, pidfd.get(), fd, 0));
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        if (!text.empty()) text += ' ';
        text += b;
    }
    return text;
}

void exercise(std::shared_ptr<usbippeer::UsbipPeer> peer) {
    using usbippeer::Completion;
    using usbippeer::Urb;
    Completion d;
    const uint32_t descriptor = peer->submit(Urb::controlIn({0x80, 6, 0, 1, 0, 0, 18, 0}, 18));
    if (!descriptor || !peer->wait(descriptor, &d) || d.status != 0) {
        say("device descriptor: FAILED");
        return;
    }
    say("device descriptor: " + hex(d.data));

    std::vector<uint8_t> data(64 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 9));
    Completion out, in;
    const uint32_t o = peer->submit(Urb::bulkOut(1, data));
    const bool sent = o && peer->wait(o, &out) && out.status == 0 && out.actualLength == data.size();
    const uint32_t i = sent ? peer->submit(Urb::bulkIn(2, uint32_t(data.size()))) : 0;
    const bool back = i && peer->wait(i, &in) && in.status == 0;
    std::string why;
    if (!sent) why = "the OUT transfer failed";
    else if (!back) why = "the IN transfer failed";
    else if (in.data != data) why = "the data came back changed";
    else if (!peer->violations().empty()) why = peer->violations()[0];
    say("bulk loopback " + std::to_string(data.size()) + " bytes: " + (why.empty() ? "ok" : "FAILED: " + why));
    if (!gBusy || !why.empty()) return;

    // --busy: transfers in flight all the time, four at once, until the
    // device goes (the hub lost, the client ending).  Each request must be
    // answered or go with the device; the peer checks every reply.
    say("transfers in flight");
    unsigned answered = 0, failed = 0;
    std::vector<uint32_t> inFlight;
    while (!peer->ended()) {
        while (inFlight.size() < 4) {
            const uint32_t seq = (answered + failed + inFlight.size()) % 2 == 0
                                     ? peer->submit(Urb::bulkOut(1, data))
                                     : peer->submit(Urb::bulkIn(2, uint32_t(data.size())));
            if (!seq) break;
            inFlight.push_back(seq);
        }
        if (inFlight.empty()) break;
        Completion c;
        if (!peer->wait(inFlight.front(), &c, std::chrono::milliseconds(500))) continue;
        inFlight.erase(inFlight.begin());
        (c.status == 0 ? answered : failed) += 1;
    }
    say("transfers ended: " + std::to_string(answered) + " answered, " + std::to_string(failed) + " failed, " +
        std::to_string(peer->violations().size()) + " violations");
}

int onGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!isFile(path)) return -ENOENT;
    const bool writable = std::strcmp(path, "/attach") == 0 || std::strcmp(path, "/detach") == 0;
    st->st_mode = S_IFREG | (writable ? 0200 : 0444);
    st->st_nlink = 1;
    st->st_size = 4096;
    return 0;
}

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    for (const char* name : {".", "..", "attach", "detach", "status", "nports"})
        fill(buffer, name, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int onOpen(const char* path, struct fuse_file_info* fi) {
    if (!isFile(path)) return -ENOENT;
    fi->direct_io = 1;  // sizes are not known ahead; every read comes here
    return 0;
}

int onTruncate(const char* path, off_t, struct fuse_file_info*) { return isFile(path) ? 0 : -ENOENT; }

int onRead(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info*) {
    const std::string text = readBacking(path);
    if (offset >= off_t(text.size())) return 0;
    const size_t n = std::min(size, text.size() - size_t(offset));
    std::memcpy(buffer, text.data() + offset, n);
    return int(n);
}

int attach(const std::string& line) {
    int port = -1, fd = -1;
    unsigned devid = 0, speed = 0;
    if (std::sscanf(line.c_str(), "%d %d %u %u", &port, &fd, &devid, &speed) != 4) return -EINVAL;
    const UniqueFd copy(takeDescriptor(fuse_get_context()->pid, fd));
    if (!copy) {
        say("attach of port " + std::to_string(port) + " refused: descriptor " + std::to_string(fd) +
            " not taken: " + errnoString());
        return -EBADF;
    }
    const std::string local = std::to_string(port) + " " + std::to_string(copy.get()) + " " +
                              std::to_string(devid) + " " + std::to_string(speed);
    // The fake kernel holds its own duplicate; ours closes on return.
    if (!gKernel->writeSysFile(gKernel->vhciDirectory() + "/attach", local)) return -EINVAL;
    say("attached port " + std::to_string(port) + " devid " + std::to_string(devid) + " speed " +
        std::to_string(speed));
    if (auto peer = gKernel->peerOnPort(port)) gExercises.emplace_back(exercise, peer);
    return 0;
}

int onWrite(const char* path, const char* data, size_t size, off_t, struct fuse_file_info*) {
    const std::string line(data, size);
    int result = -EACCES;
    if (std::strcmp(path, "/attach") == 0) {
        result = attach(line);
    } else if (std::strcmp(path, "/detach") == 0) {
        result = gKernel->writeSysFile(gKernel->vhciDirectory() + "/detach", line) ? 0 : -EINVAL;
        if (result == 0) say("detached port " + std::to_string(std::atoi(line.c_str())));
    }
    return result == 0 ? int(size) : result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--busy") == 0) {
        gBusy = true;
        argv[1] = argv[2];
        argc = 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: vhcifs [--busy] MOUNTPOINT\n");
        return 2;
    }
    char folder[] = "/tmp/vhcifs.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("vhcifs: mkdtemp");
        return 1;
    }
    fakekernel::FakeKernel kernel(folder);
    gKernel = &kernel;
    gBacking = kernel.platform().path(kernel.vhciDirectory());

    struct fuse_operations ops = {};
    ops.getattr = onGetattr;
    ops.readdir = onReaddir;
    ops.open = onOpen;
    ops.truncate = onTruncate;
    ops.read = onRead;
    ops.write = onWrite;

    char* fuseArgv[] = {argv[0], nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(1, fuseArgv);
    struct fuse* fuse = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fuse || fuse_mount(fuse, argv[1]) != 0) {
        std::fprintf(stderr, "vhcifs: cannot mount %s\n", argv[1]);
        return 1;
    }
    fuse_set_signal_handlers(fuse_get_session(fuse));
    say("mounted");
    fuse_loop(fuse);  // ends at SIGTERM or SIGINT
    fuse_remove_signal_handlers(fuse_get_session(fuse));
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    for (std::thread& t : gExercises) t.join();
    gKernel = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
