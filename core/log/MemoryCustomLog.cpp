#include "core/log/MemoryCustomLog.h"

#include "core/events/LogItemEvent.h"
#include "core/events/ThreadEvents.h"

void MemoryCustomLog::DoLogRecord(wxLogLevel level, const wxString& msg,
                                  const wxLogRecordInfo& info) {
    MutexLock lock(mutex);
    postThreadEvent(ThreadEventId::LogItemAdded, LogItemEvent(level, msg, info));
}

void MemoryCustomLog::clearLog() {
    MutexLock lock(mutex);
    postThreadEvent(ThreadEventId::LogCleared);
}
