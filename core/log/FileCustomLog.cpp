#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/log/FileCustomLog.h"

#include "core/log/CrashReport.h"
#include "core/text/Language.h"
#include "core/events/MessageBoxEvent.h"
#include "core/sys/OwnFile.h"
#include "core/sys/Platform.h"
#include "core/sys/UniqueFd.h"

namespace {

// The local time of writing, "14:03:07".
std::string timeOfDay() {
    char text[16] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Puts the path and the error number into the translated message.  The
// placeholders are replaced in place rather than used as a format, so a
// translation with other placeholders cannot read beyond its arguments.
wxString openErrorText(const wxString& path, int error) {
    wxString text = getLanguageString("LOGFILE_OPEN_ERROR_MSG");
    const wxString values[] = {path, wxString::Format("%d", error)};
    size_t from = 0;
    for (const wxString& value : values) {
        size_t at = text.find("%s", from);
        if (at == wxString::npos) break;
        text.replace(at, 2, value);
        from = at + value.length();
    }
    return text;
}

// Opens the log for appending as the program's own file (core/sys/OwnFile.h).
// A failure is said by the open-error message (no record here: this may run
// under the log's own lock).
std::FILE* openOwnLogFile(const wxString& path) {
    UniqueFd fd = openOwnFileForWriting(std::string(path.fn_str()), O_APPEND);
    if (!fd) return nullptr;
    std::FILE* f = ::fdopen(fd.get(), "a");
    if (f != nullptr) fd.release();  // the stream owns it now
    return f;
}

}  // namespace

FileCustomLog::FileCustomLog(const wxString& path, wxEvtHandler* hub)
    : CustomLog(hub), logPath(path) {
    openLogFile();
}

FileCustomLog::~FileCustomLog() {
    MutexLock lock(mutex);
    if (logFile) withdrawCrashLogDescriptor(fileno(logFile.get()));
}

void FileCustomLog::openLogFile() {
    std::FILE* f = openOwnLogFile(logPath);
    if (f == nullptr) {
        const int error = errno;
        const wxString text = openErrorText(logPath, error);
        // The box reaches a window only.  The launcher of a daemon still
        // shows standard error at this point, and the system log keeps the
        // message when nobody sees either.
        const wxScopedCharBuffer utf8 = text.utf8_str();
        std::fprintf(stderr, "%s\n", utf8.data());
        std::fflush(stderr);
        platform().writeSystemLog(LOG_ERR, std::string(utf8.data(), utf8.length()));
        MessageBoxEvent(text, kMessageBoxStyleError).post(ThreadEventId::DisplaySingleMessageBox);
        return;
    }
    logFile.reset(f);
    // A crash record is written to the same file, by the descriptor.
    setCrashLogDescriptor(fileno(f));
    writeLine(levelTag(wxLOG_Info), "Log Started");
}

void FileCustomLog::writeLine(const char* tag, const wxString& text) {
    if (!logFile) return;
    const std::string head = timeOfDay() + " " + tag;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const wxScopedCharBuffer end = lineEnd.utf8_str();
    // Failures are ignored: the next record simply tries again.
    std::fwrite(head.data(), 1, head.size(), logFile.get());
    if (utf8.length() > 0) std::fwrite(utf8.data(), 1, utf8.length(), logFile.get());
    std::fwrite(end.data(), 1, end.length(), logFile.get());
    std::fflush(logFile.get());
}

bool FileCustomLog::isOpen() const {
    MutexLock lock(mutex);
    return logFile != nullptr;
}

void FileCustomLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) {
    MutexLock lock(mutex);
    writeLine(levelTag(level), msg);
}

void FileCustomLog::clearLog() {
    MutexLock lock(mutex);
    if (logFile) withdrawCrashLogDescriptor(fileno(logFile.get()));
    logFile.reset();
    // A file that cannot be removed keeps its lines and gets a further
    // "Log Started" line.
    std::remove(logPath.fn_str());
    openLogFile();
}
