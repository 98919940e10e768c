/*
 * Turns a failed assertion into a log record and a crash into a backtrace in the system log plus a
 * notice to the user. The two functions share no state: assertHandler goes through the toolkit's
 * log, while reportCrash writes to the platform's system log directly.
 */
#include "core/CrashReport.h"

#include <cstdlib>
#include <execinfo.h>
#include <string>
#include <syslog.h>

#include <wx/log.h>

#include "core/Platform.h"
#include "core/ProductInfo.h"
#include "core/ResponseOutputter.h"

namespace {

constexpr int kBacktraceFrames = 16;

}  // namespace

void assertHandler(const wxString& file, int line, const wxString& func,
                   const wxString& cond, const wxString& msg) {
    // Leaves before the text is formatted when nobody would see it.
    if (!wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) return;
    // The outer "%s" keeps a condition such as "n % 2 == 0" from being read as a format.
    wxLogMessage("%s", wxString::Format("assert:%s,%d,%s,%s,%s", file, line, func, cond, msg));
}

void reportCrash() {
    Platform& p = platform();
    p.writeSystemLog(LOG_ERR, std::string(kProductTitle) + " crashed, backtrace follows...");

    void* frames[kBacktraceFrames];
    const int count = ::backtrace(frames, kBacktraceFrames);
    char** symbols = count > 0 ? ::backtrace_symbols(frames, count) : nullptr;
    if (symbols) {
        // backtrace lists the innermost call first, so the outermost comes last.
        for (int i = 0; i < count; ++i)
            p.writeSystemLog(LOG_ERR, std::string("[bt]: ") + (symbols[i] ? symbols[i] : "?"));
        // The array and its strings are one block, so a single free releases them.
        std::free(symbols);
    }

    p.writeSystemLog(LOG_ERR, std::string(kProductTitle) + " backtrace complete");
    responseOutputter(wxString::Format(
        "Unfortunately %s has crashed.\n\nPlease see syslog for more information.", kProductTitle));
}
