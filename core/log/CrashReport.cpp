#include "core/log/CrashReport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wx/log.h>

#include "core/text/ProductInfo.h"

// Everything from here to installCrashHandler may run in signal context: it
// calls only async-signal-safe functions (write, sendto, socket, close,
// clock_gettime, getpid, sigaction, sigprocmask, raise, _exit), allocates
// nothing and takes no lock.

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char* kSystemLogSocket = "/dev/log";
// User facility, error priority.
constexpr int kSystemLogPriority = (1 << 3) | 3;

std::atomic<int> gLogFd{-1};
// Sinks of the system log alive now (a new one may be made before the old
// one goes).
std::atomic<int> gSystemLogSinks{0};
// The local time's offset from UTC, taken outside signal context (the
// library's local-time functions take locks).
std::atomic<long> gUtcOffset{0};
// Set by the first thread that reports; a second crash at the same time
// goes straight to the default action.
std::atomic_flag gReporting = ATOMIC_FLAG_INIT;

// A fixed buffer filled by hand: no formatting function is safe here.
class Text {
public:
    Text& add(const char* s) {
        while (*s != '\0' && size_ < sizeof text_) text_[size_++] = *s++;
        return *this;
    }
    Text& decimal(unsigned long value, int width = 0, char pad = '0') {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < static_cast<int>(sizeof digits));
        for (int i = n; i < width && size_ < sizeof text_; ++i) text_[size_++] = pad;
        while (n > 0 && size_ < sizeof text_) text_[size_++] = digits[--n];
        return *this;
    }
    Text& hex(uintptr_t value) {
        add("0x");
        char digits[2 * sizeof value];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0 && n < static_cast<int>(sizeof digits));
        while (n > 0 && size_ < sizeof text_) text_[size_++] = digits[--n];
        return *this;
    }
    Text& add(const Text& other) {
        for (size_t i = 0; i < other.size_ && size_ < sizeof text_; ++i) text_[size_++] = other.text_[i];
        return *this;
    }
    const char* data() const { return text_; }
    size_t size() const { return size_; }

private:
    char text_[768];
    size_t size_ = 0;
};

void writeAll(int fd, const Text& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Local wall-clock time split into its fields, from the offset prepared
// outside signal context.
struct WallClock {
    long year;
    unsigned month, day, hour, minute, second;
};

WallClock wallClock() {
    struct timespec now = {0, 0};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + gUtcOffset.load(std::memory_order_relaxed);
    long long days = local / 86400;
    long long secondOfDay = local % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    WallClock c;
    c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<long>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    c.hour = static_cast<unsigned>(secondOfDay / 3600);
    c.minute = static_cast<unsigned>(secondOfDay / 60 % 60);
    c.second = static_cast<unsigned>(secondOfDay % 60);
    return c;
}

void addTimeOfDay(Text& t, const WallClock& c) {
    t.decimal(c.hour, 2).add(":").decimal(c.minute, 2).add(":").decimal(c.second, 2);
}

// What happened, in one line: the signal, and where it came from.
Text crashLine(int signal, const siginfo_t* info) {
    Text t;
    t.add(kProductTitle).add(" crashed on signal ").add(signalName(signal)).add(" (").decimal(
        static_cast<unsigned long>(signal)).add(")");
    if (info != nullptr) {
        if (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) {
            t.add(", sent by process ").decimal(static_cast<unsigned long>(info->si_pid));
        } else if (info->si_code > 0 && signal != SIGABRT) {
            t.add(" at address ").hex(reinterpret_cast<uintptr_t>(info->si_addr));
        }
    }
    return t;
}

void sendToSystemLog(const Text& line, const WallClock& c) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Text record;
    record.add("<").decimal(kSystemLogPriority).add(">").add(months[(c.month - 1) % 12]).add(" ");
    record.decimal(c.day, 2, ' ').add(" ");
    addTimeOfDay(record, c);
    record.add(" ").add(kProductTitle).add("[").decimal(static_cast<unsigned long>(::getpid())).add("]: ");
    record.add(line);

    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    for (size_t i = 0; kSystemLogSocket[i] != '\0' && i + 1 < sizeof address.sun_path; ++i)
        address.sun_path[i] = kSystemLogSocket[i];
    (void)::sendto(s, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    ::close(s);
}

void writeRecord(int signal, const siginfo_t* info) {
    const int savedErrno = errno;
    const Text line = crashLine(signal, info);
    const WallClock clock = wallClock();

    const int logFd = gLogFd.load();
    if (logFd >= 0) {
        // The log file's own line form: "14:03:07 ERROR :text".
        Text record;
        addTimeOfDay(record, clock);
        record.add(" ERROR :").add(line).add("\n");
        writeAll(logFd, record);
    }
    if (gSystemLogSinks.load() > 0) sendToSystemLog(line, clock);

    Text user;
    user.add(line).add("\n");
    user.add("Unfortunately ").add(kProductTitle).add(" has crashed.\n\nPlease see syslog for more information.\n");
    writeAll(STDERR_FILENO, user);
    errno = savedErrno;
}

extern "C" void onFatalSignal(int signal, siginfo_t* info, void*) {
    if (!gReporting.test_and_set()) writeRecord(signal, info);
    // The signal's default action ends the process (with a core dump where
    // that is enabled): raised again with the handler gone and the signal
    // no longer blocked, it is taken at once.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void prepareClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) gUtcOffset = local.tm_gmtoff;
}

}  // namespace

void reportCrash(int signal) { writeRecord(signal, nullptr); }

void installCrashHandler() {
    prepareClock();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO;
    // Nothing else interrupts the report.
    sigfillset(&action.sa_mask);
    for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

void setCrashLogDescriptor(int fd) {
    prepareClock();
    gLogFd = fd;
}

void withdrawCrashLogDescriptor(int fd) {
    int expected = fd;
    gLogFd.compare_exchange_strong(expected, -1);
}

void setCrashSystemLog(bool on) {
    prepareClock();
    gSystemLogSinks += on ? 1 : -1;
}

void assertHandler(const wxString& file, int line, const wxString& func,
                   const wxString& cond, const wxString& msg) {
    if (!wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) return;
    wxLogMessage("%s", wxString::Format("assert:%s,%d,%s,%s,%s", file, line, func, cond, msg));
}
