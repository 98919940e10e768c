// The hubs the user names by host and port, kept in "/Settings/ManualHubs"
// (entries "host:port" separated by ","; the port follows the last ":", so
// the host may be an IPv6 address, written bare or in brackets).
//
// Every entry is offered to the connection manager one second after start-up
// (StartManualLookup) and again at every refresh; the manager refuses the
// hubs that are connected already.  AddManualHub adds an entry and offers it,
// RemoveManualHub removes it (the manager closes its connection).  All of it
// runs on the main thread.
#pragma once

#include <condition_variable>

#include "core/sys/Thread.h"
#include "hub/LookupService.h"

class ManualLookupService : public LookupService {
public:
    static constexpr int DefaultPort = 17625;

    explicit ManualLookupService(Application* application);
    ~ManualLookupService() override;

    void unbindEvents() override;
    void start() override { scanManualHubs(); }
    void stop() override {}
    void refresh() override { scanManualHubs(); }

    // Offers every well-formed entry of the list to the manager.
    void scanManualHubs();

    // One list element as host and port.  The host comes without brackets
    // ("[fe80::1]:17625" gives fe80::1), ready for the socket layer; an
    // element without a port gets DefaultPort.  False, with `problem` set for
    // a log line, when the element names no hub (empty, no host, a port that
    // is not a whole number in 1..65535); `problem` stays empty for elements
    // that are skipped without a word (empty, a finder-service address).
    static bool parseManualHubEntry(const wxString& element, wxString* host, int* port, wxString* problem);
    // The host text for the socket layer: "[addr]" becomes "addr".
    static wxString socketHostText(const wxString& host);
    // True when `port` is one of the decimal numbers of the ","-separated list.
    static bool isSslPort(int port, const wxString& portList);

private:
    void bindEvents();
    void handleAddManualHub(wxThreadEvent& event);
    void handleRemoveManualHub(wxThreadEvent& event);
    void handleStartManualLookup(wxThreadEvent& event);
    void removeManualHubEntry(const wxString& host, int port);
    void offer(const wxString& host, int port, const wxString& entryName);
    void delayedRescanThreadRoutine();

    EventBindings<ManualLookupService> bindings{this, eventTarget};
    Mutex delayMutex;
    std::condition_variable delayCondition;
    bool delayCancelled QV_GUARDED_BY(delayMutex) = false;
    Thread delayedRescanThread;
};
