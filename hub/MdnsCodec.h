// The multicast DNS messages of the hub finder, built and read apart from
// the service that sends and receives them (LiteLookupService): the PTR
// question for a service type, and the hubs a response names.
//
// Every field is checked against the bytes received: a name runs through at
// most 16 compression pointers and 65 labels, a record never reaches past
// its datagram, and a response is believed only for records that belong
// together: the SRV record of an instance of this service type, the TXT
// record of that same instance and the address records of the SRV record's
// target.  An address record of the wrong size is dropped.  All DNS fields
// are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hub/HubAnswer.h"

namespace mdns {

// The fixed parts of a DNS message (RFC 1035 section 4.1), as offsets from
// the start of the part.
struct HeaderLayout {
    static constexpr size_t IdOffset = 0;
    static constexpr size_t FlagsOffset = 2;
    static constexpr size_t QuestionCountOffset = 4;
    static constexpr size_t AnswerCountOffset = 6;
    static constexpr size_t AuthorityCountOffset = 8;
    static constexpr size_t AdditionalCountOffset = 10;
    static constexpr size_t Size = 12;
};
// After a question's name.
struct QuestionLayout {
    static constexpr size_t TypeOffset = 0;
    static constexpr size_t ClassOffset = 2;
    static constexpr size_t Size = 4;
};
// After a resource record's owner name; the record's data follows.
struct RecordLayout {
    static constexpr size_t TypeOffset = 0;
    static constexpr size_t ClassOffset = 2;
    static constexpr size_t TtlOffset = 4;
    static constexpr size_t DataLengthOffset = 8;
    static constexpr size_t Size = 10;
};
// The data of an SRV record (RFC 2782); the target name ends it.
struct SrvLayout {
    static constexpr size_t PriorityOffset = 0;
    static constexpr size_t WeightOffset = 2;
    static constexpr size_t PortOffset = 4;
    static constexpr size_t TargetOffset = 6;
    static constexpr size_t MinimumSize = 8;
};

constexpr uint16_t TypeA = 1;
constexpr uint16_t TypePtr = 12;
constexpr uint16_t TypeTxt = 16;
constexpr uint16_t TypeAaaa = 28;
constexpr uint16_t TypeSrv = 33;
constexpr uint16_t ClassIn = 1;
// The top bit of a question's class asks for a unicast response (RFC 6762).
constexpr uint16_t UnicastResponseBit = 0x8000;

// Bounds-checked big-endian access: false, with *out untouched or nothing
// written, when the field does not lie wholly inside `length` bytes.
bool getU16(const uint8_t* message, size_t length, size_t offset, uint16_t* out);
bool putU16(uint8_t* buffer, size_t capacity, size_t offset, uint16_t value);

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
bool readName(const uint8_t* message, size_t length, size_t& offset, std::string* text);
inline bool skipName(const uint8_t* message, size_t length, size_t& offset) {
    return readName(message, length, offset, nullptr);
}
// Parses up to `count` resource records from `offset`; returns how many
// were whole (owner name readable, fixed fields and data inside the
// message) and stops at the first one that is not.
unsigned parseRecords(const uint8_t* message, size_t length, size_t& offset, unsigned count,
                      std::vector<Record>& records);
// Reads one response datagram for `serviceType` ("_qvusb._tcp"): every hub
// it names (an instance of the type with an SRV port and an address of its
// target), in the order of their SRV records.
std::vector<HubAnswer> readResponse(const uint8_t* message, size_t length, const std::string& serviceType);
// Builds the PTR question for `questionName` ("_qvusb._tcp.local.") into
// `buffer`; returns its length, 0 when it does not fit or a label is empty
// or longer than 63 bytes.
size_t buildQuery(uint8_t* buffer, size_t capacity, const std::string& questionName, bool unicastResponse);

}  // namespace mdns
