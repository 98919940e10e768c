#include "core/log/ResponseOutputter.h"

#include <fcntl.h>

#include <cstdio>
#include <string>

#include <wx/log.h>

#include "core/sys/Mutex.h"
#include "core/sys/OwnFile.h"

namespace {

struct OutputMode {
    Mutex mutex;
    wxString redirectFile QV_GUARDED_BY(mutex);
    bool daemonMode QV_GUARDED_BY(mutex) = false;
};

OutputMode& outputMode() {
    static OutputMode mode;
    return mode;
}

void writeBytes(FILE* stream, const char* data, size_t length) {
    if (length > 0) std::fwrite(data, 1, length, stream);
}

}  // namespace

void setResponseOutputMode(const wxString& redirectFile, bool daemonMode) {
    OutputMode& mode = outputMode();
    MutexLock lock(mode.mutex);
    mode.redirectFile = redirectFile;
    mode.daemonMode = daemonMode;
}

void responseOutputter(const wxString& text) {
    OutputMode& mode = outputMode();
    MutexLock lock(mode.mutex);

    if (!mode.redirectFile.empty()) {
        // The program's own file (core/sys/OwnFile.h), emptied for each text.
        const UniqueFd out = openOwnFileForWriting(std::string(mode.redirectFile.fn_str()), O_TRUNC);
        if (!out) {
            wxLogMessage("%s", text);
            return;
        }
        const wxScopedCharBuffer utf8 = text.utf8_str();
        std::string bytes(utf8.data(), utf8.length());
        bytes += '\n';
        if (!writeWholly(out.get(), bytes.data(), bytes.size())) wxLogMessage("%s", text);
        return;
    }

    if (mode.daemonMode) {
        // The system's multibyte encoding (UTF-8 in a UTF-8 locale); UTF-8
        // when the text cannot be expressed in it.
        wxScopedCharBuffer bytes = text.mb_str(wxConvLibc);
        if (bytes.length() == 0 && !text.empty()) bytes = text.utf8_str();
        writeBytes(stderr, bytes.data(), bytes.length());
        if (!text.EndsWith("\n")) std::fputc('\n', stderr);
        std::fflush(stderr);
        return;
    }

    const wxScopedCharBuffer utf8 = text.utf8_str();
    writeBytes(stdout, utf8.data(), utf8.length());
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
