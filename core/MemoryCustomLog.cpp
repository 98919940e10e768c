#include "core/MemoryCustomLog.h"

#include "core/LogItemEvent.h"
#include "core/ThreadEvents.h"

void MemoryCustomLog::DoLogRecord(wxLogLevel level, const wxString& msg,
                                  const wxLogRecordInfo& info) {
    std::lock_guard<std::mutex> lock(mutex);
    postThreadEvent(ThreadEventId::LogItemAdded, LogItemEvent(level, msg, info));
}

void MemoryCustomLog::clearLog() {
    std::lock_guard<std::mutex> lock(mutex);
    postThreadEvent(ThreadEventId::LogCleared);
}
