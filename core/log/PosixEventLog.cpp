#include "core/log/PosixEventLog.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <syslog.h>

#include "core/log/CrashReport.h"
#include "core/sys/Platform.h"
#include "core/text/ProductInfo.h"

PosixEventLog::PosixEventLog(wxEvtHandler* hub) : CustomLog(hub) {
    platform().openSystemLog(kProductTitle);
    // A crash record goes to the system log too.
    if (!platform().isAndroid()) setCrashSystemLog(true);
}

PosixEventLog::~PosixEventLog() {
    if (!platform().isAndroid()) setCrashSystemLog(false);
}

void PosixEventLog::DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) {
    const wxScopedCharBuffer utf8 = msg.utf8_str();
    const std::string text =
        utf8.data() != nullptr ? std::string(utf8.data(), utf8.length()) : std::string();
    if (!platform().isAndroid()) {
        platform().writeSystemLog(LOG_ALERT, text);
        return;
    }
    char when[1001] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%c", &local);
    std::fprintf(stdout, "%s: %s\n", when, text.c_str());
    std::fflush(stdout);
}
