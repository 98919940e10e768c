#include "hub/ManualLookupService.h"

#include <algorithm>
#include <chrono>

#include <wx/log.h>
#include <wx/tokenzr.h>

#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "core/text/Helpers.h"
#include "core/payloads/HostPortPayload.h"
#include "hub/TCPTransport.h"
#include "core/events/ThreadEvents.h"

namespace {

// The "," elements of a list, empty ones included.
wxArrayString splitList(const wxString& list) { return wxStringTokenize(list, ",", wxTOKEN_RET_EMPTY_ALL); }

// A whole decimal number (blanks before the digits allowed, nothing after).
bool parseWholeNumber(const wxString& text, long* value) {
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // Text that is empty or all blanks is no number, and the output stays untouched on failure. A
    // blank after the digits also fails, so "80 " is refused while " 80" gives 80.
    if (i == text.length()) return false;
    long v = 0;
    for (; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (c < '0' || c > '9') return false;
        // Capped far beyond any port, so a long number cannot overflow.
        v = std::min<long>(v * 10 + (c - '0'), 1000000);
    }
    *value = v;
    return true;
}

wxString entryText(const wxString& host, int port) { return wxString::Format("%s:%d", host, port).Lower(); }

}  // namespace

ManualLookupService::ManualLookupService(Application* application_)
    : LookupService(application_, "Manual", "Manually specify servers") {
    bindEvents();
    try {
        delayedRescanThread = Thread(threadkind::ManualRescan, &ManualLookupService::delayedRescanThreadRoutine, this);
    } catch (const std::system_error& e) {
        wxLogError("Manual hub list: cannot start its first scan (%s)", e.what());
    }
}

ManualLookupService::~ManualLookupService() {
    {
        // The flag is set under the mutex so that the helper cannot test it, find it false and
        // then miss the notification before it sleeps. Joining a thread that is still joinable is
        // required as well, since destroying a joinable std::thread ends the program.
        MutexLock lock(delayMutex);
        delayCancelled = true;
    }
    delayCondition.notify_all();
    if (delayedRescanThread.joinable()) delayedRescanThread.join();
    // The qualified call names this class's version outright, as virtual dispatch in a destructor
    // goes no further down than this class anyway.
    ManualLookupService::unbindEvents();
}

void ManualLookupService::bindEvents() {
    bindings.add(ThreadEventId::AddManualHub, &ManualLookupService::handleAddManualHub);
    bindings.add(ThreadEventId::StartManualLookup, &ManualLookupService::handleStartManualLookup);
    bindings.add(ThreadEventId::RemoveManualHub, &ManualLookupService::handleRemoveManualHub);
}

void ManualLookupService::unbindEvents() {
    LookupService::unbindEvents();
    bindings.clear();
}

void ManualLookupService::delayedRescanThreadRoutine() {
    // The first scan waits a second, so the rest of start-up runs first.
    UniqueLock lock(delayMutex);
    // The wait returns the predicate's value: true means the destructor cancelled it and nothing
    // is posted, false means the full second passed. Spurious wake-ups just resume the wait.
    if (delayCondition.wait_for(lock.native(), std::chrono::seconds(1),
                                [this]() QV_REQUIRES(delayMutex) { return delayCancelled; }))
        return;
    lock.unlock();
    // Posting, instead of calling the scan here, leaves the reading of the list and the creation
    // of transports to the thread that handles the event.
    postThreadEvent(ThreadEventId::StartManualLookup);
}

wxString ManualLookupService::socketHostText(const wxString& host) {
    if (host.length() >= 2 && host[0] == '[' && host.Last() == ']') return host.Mid(1, host.length() - 2);
    return host;
}

bool ManualLookupService::parseManualHubEntry(const wxString& element, wxString* host, int* port,
                                              wxString* problem) {
    problem->clear();
    if (element.empty() || isFinderAddressText(element)) return false;
    wxString hostPart;
    wxString portPart;
    bool hasPort = false;
    if (element[0] == '[') {
        // A bracketed IPv6 address, with or without ":port" after it.
        const int close = element.Find(']');
        if (close == wxNOT_FOUND) {
            *problem = "no closing bracket";
            return false;
        }
        // For "[fe80::1]:17625" the closing bracket is at index 8, so seven characters from index
        // 1 give "fe80::1" and the rest is ":17625". "[]" gives an empty host, which is refused
        // below.
        hostPart = element.Mid(1, static_cast<size_t>(close) - 1);
        const wxString rest = element.Mid(static_cast<size_t>(close) + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                *problem = "text after the bracketed address";
                return false;
            }
            portPart = rest.Mid(1);
            hasPort = true;
        }
    } else {
        // The search runs from the end, so "fe80::1:17625" splits into "fe80::1" and "17625".
        // Whatever follows the last colon counts as the port, so a bare IPv6 address has to be
        // written with one. "host:" has an empty port and is refused, not given the default.
        const int colon = element.Find(':', true);
        if (colon == wxNOT_FOUND) {
            hostPart = element;
        } else {
            hostPart = element.Left(static_cast<size_t>(colon));
            portPart = element.Mid(static_cast<size_t>(colon) + 1);
            hasPort = true;
        }
    }
    if (hostPart.empty()) {
        *problem = "no host";
        return false;
    }
    long value = DefaultPort;
    if (hasPort) {
        if (!parseWholeNumber(portPart, &value)) {
            *problem = "the port is not a number";
            return false;
        }
        if (value < 1 || value > 65535) {
            *problem = "the port is outside 1 to 65535";
            return false;
        }
    }
    *host = hostPart;
    *port = static_cast<int>(value);
    return true;
}

bool ManualLookupService::isSslPort(int port, const wxString& portList) {
    for (const wxString& element : splitList(portList)) {
        long value = 0;
        // Elements that are not numbers, empty ones included, simply never match. Blanks after a
        // comma do no harm: "443, 8443" matches both ports.
        if (parseWholeNumber(element, &value) && value == port) return true;
    }
    return false;
}

void ManualLookupService::offer(const wxString& host, int port, const wxString& entryName) {
    const bool secure =
        isSslPort(port, application->config().configGetString(configkeys::SSLPort, configkeys::SSLPortDefault));
    addTransport(new TCPTransport(-1, application, socketHostText(host), port, secure), entryName);
}

void ManualLookupService::scanManualHubs() {
    const wxString list = application->config().configGetString(configkeys::ManualHubs, configkeys::ManualHubsDefault);
    for (const wxString& element : splitList(list)) {
        wxString host;
        int port = 0;
        wxString problem;
        if (!parseManualHubEntry(element, &host, &port, &problem)) {
            if (!problem.empty())
                wxLogWarning("Manual hub entry '%s' skipped: %s", element, problem);
            continue;
        }
        offer(host, port, element);
    }
}

void ManualLookupService::handleAddManualHub(wxThreadEvent& event) {
    event.Skip();
    const HostPortPayload* payload = takePayload<HostPortPayload>(event);
    if (!payload) return;
    const wxString host = payload->host;
    const int port = payload->port;
    if (socketHostText(host).empty() || host.Find(',') != wxNOT_FOUND) {
        wxLogWarning("Manual hub '%s' not added: not a host name or address", host);
        return;
    }
    if (port < 1 || port > 65535) {
        wxLogWarning("Manual hub '%s' not added: port %d is outside 1 to 65535", host, port);
        return;
    }
    const wxString entry = entryText(host, port);
    const wxString list = application->config().configGetString(configkeys::ManualHubs, configkeys::ManualHubsDefault);
    for (const wxString& element : splitList(list))
        if (element == entry) return;  // listed already
    application->config().configWriteString(configkeys::ManualHubs, list.empty() ? entry : list + "," + entry);
    offer(host, port, entry);
}

void ManualLookupService::handleRemoveManualHub(wxThreadEvent& event) {
    event.Skip();
    const HostPortPayload* payload = takePayload<HostPortPayload>(event);
    if (!payload) return;
    removeManualHubEntry(payload->host, payload->port);
}

void ManualLookupService::removeManualHubEntry(const wxString& host, int port) {
    const wxString entry = entryText(host, port);
    const wxString wantedHost = socketHostText(host).Lower();
    const wxString list = application->config().configGetString(configkeys::ManualHubs, configkeys::ManualHubsDefault);
    wxString kept;
    bool removed = false;
    for (const wxString& element : splitList(list)) {
        if (element.empty()) continue;
        // The entry as this service writes it, or any element that names
        // the same host and port (written by hand, in brackets, without port).
        wxString elementHost;
        int elementPort = 0;
        wxString problem;
        const bool same = element == entry || (parseManualHubEntry(element, &elementHost, &elementPort, &problem) &&
                                                elementPort == port && elementHost.Lower() == wantedHost);
        if (same) {
            removed = true;
            continue;
        }
        if (!kept.empty()) kept += ",";
        kept += element;
    }
    if (removed) application->config().configWriteString(configkeys::ManualHubs, kept);
}

void ManualLookupService::handleStartManualLookup(wxThreadEvent& event) {
    (void)event;
    start();
}
