// Finds hubs on the local network by DNS-based service discovery over
// multicast DNS: one PTR question for the service type ("_qvusb._tcp" or
// "_ssl_qvusb._tcp") on every IPv4 interface, then the answers for a few
// one-second rounds.  A hub that answers with an SRV record and an address
// record is handed to the connection manager, over TLS when the service's
// name contains "SSL".  The DNS messages are built and read by the codec in
// hub/MdnsCodec.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sys/UniqueFd.h"
#include "core/sys/WakeFd.h"
#include "hub/HubAnswer.h"
#include "hub/LookupService.h"

class LiteLookupService : public LookupService {
public:
    static constexpr size_t BufferSize = 8192;
    static constexpr int MaxSockets = 32;
    static constexpr uint16_t MdnsPort = 5353;
    static constexpr const char* MdnsGroup = "224.0.0.251";

    LiteLookupService(Application* application, const wxString& name, const wxString& description,
                      const wxString& serviceType);
    ~LiteLookupService() override;

    void start() override;
    void stop() override;
    void refresh() override;

    // Set while the program's first search has not ended (the searching note
    // is shown meanwhile).  Process-wide.
    static std::atomic<bool> searchStatusPending;

private:
    void startSearchThread() QV_REQUIRES(lookupStateMutex);
    void stopSearchThread() QV_REQUIRES(lookupStateMutex);
    void mdnsSearchThreadRoutine();
    // Opens up to `maximum` sockets, one per IPv4 interface address, joined
    // to the group and bound to `port`; the number opened.
    int open_client_sockets(std::vector<UniqueFd>& sockets, int maximum, uint16_t port);
    void handOn(const HubAnswer& answer);

    wxString serviceType;
    uint8_t lookupTimeout = 4;
    // Readable while a stop is requested: wakes the search's wait at once.
    WakeFd wake;
};
