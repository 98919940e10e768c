// Finds hubs on the local network by DNS-based service discovery over
// multicast DNS: one PTR question for the service type ("_qvusb._tcp" or
// "_ssl_qvusb._tcp") on every IPv4 interface, then the answers for a few
// one-second rounds.  A hub that answers with an SRV record and an address
// record is handed to the connection manager, over TLS when the service's
// name contains "SSL".
//
// The DNS messages are built and read here, with every field checked
// against the bytes received: a name runs through at most 16 compression
// pointers and 65 labels, a record never reaches past its datagram, and a
// response is believed only for records that belong together: the SRV
// record of an instance of this service type, the TXT record of that same
// instance and the address records of the SRV record's target.  An address
// record of the wrong size is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

    const wxString& getServiceType() const { return serviceType; }
    // True while a search thread exists (running or ended, not yet joined).
    bool hasSearchThread();

    // ---- DNS messages (public for the tests) ----
    struct Record {
        uint16_t type = 0;
        std::string owner;  // lower case, labels joined by ".", no final "."
        size_t dataOffset = 0;
        uint16_t dataLength = 0;
    };

    // Reads the name at `offset` (compression pointers followed); on success
    // `offset` is moved past the name where it stands and `text` (when given)
    // holds it in lower case.  False for a name that runs out of the message,
    // points outside it, loops or is too long.
    static bool readName(const uint8_t* message, size_t length, size_t& offset, std::string* text);
    static bool skipName(const uint8_t* message, size_t length, size_t& offset) {
        return readName(message, length, offset, nullptr);
    }
    // Parses up to `count` resource records from `offset`; returns how many
    // were whole (owner name readable, fixed fields and data inside the
    // message) and stops at the first one that is not.
    static unsigned parseRecords(const uint8_t* message, size_t length, size_t& offset, unsigned count,
                                 std::vector<Record>& records);
    // Reads one response datagram for `serviceType` ("_qvusb._tcp"): every
    // hub it names (an instance of the type with an SRV port and an address
    // of its target), in the order of their SRV records.
    static std::vector<HubAnswer> readResponse(const uint8_t* message, size_t length,
                                               const std::string& serviceType);
    // Builds the PTR question for `questionName` ("_qvusb._tcp.local.") into
    // `buffer`; returns its length, 0 when it does not fit or a label is
    // empty or longer than 63 bytes.
    static size_t buildQuery(uint8_t* buffer, size_t capacity, const std::string& questionName,
                             bool unicastResponse);

    // Set while the program's first search has not ended (the searching note
    // is shown meanwhile).  Process-wide.
    static std::atomic<bool> searchStatusPending;

private:
    void startSearchThread();
    void stopSearchThread();
    void mdnsSearchThreadRoutine();
    int open_client_sockets(int* sockets, int maximum, uint16_t port);
    void handOn(const HubAnswer& answer);

    wxString serviceType;
    uint8_t lookupTimeout = 4;
    // Readable while a stop is requested: wakes the search's wait at once.
    int wakeFd = -1;
};
