// The byte layouts of the bridge's hub requests and USB/IP replies, the
// endpoint look-up in descriptors, the vhci_hcd status parsing and its
// access check.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "usb/EndpointType.h"
#include "usb/HubRequest.h"
#include "tools/hubsim/SimDevice.h"
#include "usb/UsbipReply.h"
#include "usb/VhciHcd.h"
#include "hub/MessageHeader.h"
#include "core/sys/Platform.h"

namespace {

// Every header gets sequence number 77 and device id 4, so a test can recognise the number where
// it reappears as the hub message's request id.
UsbipHeader submit(uint32_t direction, uint32_t ep, uint32_t length, uint32_t flags = 0) {
    UsbipHeader h;
    h.command = UsbipHeader::CmdSubmit;
    h.seqnum = 77;
    h.devid = 4;
    h.direction = direction;
    h.ep = ep;
    h.transferFlags = flags;
    h.transferBufferLength = length;
    return h;
}

TEST(HubRequests, BulkOutCarriesTheDocumentedFieldsAndData) {
    UsbipHeader h = submit(UsbipHeader::Out, 1, 512, 0x3);
    uint8_t* m = HubRequest::bulkIntTransfer(h, 0x1234, EndpointType::Bulk, 512);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(hubMessageType(m), 18);
    // The payload starts at offset 33 with 13 fixed bytes: a word at 33, one byte at 37 and words
    // at 38 and 42. The 512 data bytes follow, and 13 + 512 = 525.
    EXPECT_EQ(hubMessagePayloadLength(m), 525u);
    EXPECT_EQ(hubwire::loadLE32(m + 1), 3000u);
    EXPECT_EQ(hubMessageRequestId(m), 77u);
    EXPECT_EQ(hubMessageArgument(m), 0x1234u);
    EXPECT_EQ(hubwire::loadLE32(m + 33), 1u);
    EXPECT_EQ(m[37], 6);
    EXPECT_EQ(hubwire::loadLE32(m + 38), 3u);
    EXPECT_EQ(hubwire::loadLE32(m + 42), 512u);
    freeHubMessage(m);
}

TEST(HubRequests, IsoAndUnlinkLayouts) {
    UsbipHeader h = submit(UsbipHeader::In, 4, 384);
    h.startFrame = 9;
    std::vector<UsbipIsoPacket> packets(2);
    packets[0].length = 192;
    packets[1].length = 192;
    uint8_t* iso = HubRequest::isoTransfer(h, 3, packets, 0);
    // The fixed part is 17 bytes here, one word more than for bulk, followed by a 12-byte entry
    // for each packet. The entries therefore start at 33 + 17 = 50 and at 62. The direction is IN,
    // so the 384 bytes of the transfer length add nothing to the payload.
    EXPECT_EQ(hubMessagePayloadLength(iso), 17u + 24u);
    EXPECT_EQ(hubwire::loadLE32(iso + 1), 0u);
    // Endpoint 4 with direction IN becomes the USB endpoint address 0x84, because bit 0x80 marks
    // IN. The unlink below turns endpoint 2 into 0x82 in the same way.
    EXPECT_EQ(hubwire::loadLE32(iso + 33), 0x84u);
    EXPECT_EQ(hubwire::loadLE32(iso + 42), 9u);
    EXPECT_EQ(hubwire::loadLE32(iso + 46), 2u);
    EXPECT_EQ(hubwire::loadLE32(iso + 50), 192u);
    EXPECT_EQ(hubwire::loadLE32(iso + 62), 192u);
    freeHubMessage(iso);
    uint8_t* u = HubRequest::unlink(3, 1, 2);
    EXPECT_EQ(hubMessagePayloadLength(u), 4u);
    EXPECT_EQ(hubMessageRequestId(u), 0u);
    EXPECT_EQ(hubwire::loadLE32(u + 33), 0x82u);
    freeHubMessage(u);
}

// Splits the buffer evenly among the packets: 1536 bytes in 8 packets gives lengths of 192 at
// offsets 0, 192, 384 and so on. With zero packets the loop body is skipped, so the division is
// never reached. A remainder would be left out of the packets, so callers pass a multiple.
PendingRequest pending(uint32_t direction, uint32_t ep, uint32_t length, uint32_t packets = 0) {
    PendingRequest r;
    r.header = submit(direction, ep, length);
    r.header.numberOfPackets = packets;
    for (uint32_t i = 0; i < packets; ++i) {
        UsbipIsoPacket p;
        p.offset = i * (length / packets);
        p.length = length / packets;
        r.isoPackets.push_back(p);
    }
    return r;
}

// Only the type and the payload length at offset 29 are filled in; the rest of the 33-byte header
// stays zero, including the request id. The tests hand the pending request and its completion over
// together, so no look-up by id is needed. An empty payload gives a bare header.
std::vector<uint8_t> message(uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m(33 + payload.size(), 0);
    m[0] = type;
    hubwire::storeLE32(&m[29], uint32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), m.begin() + 33);
    return m;
}

// Adds up the scattered pieces, so a test can compare the bytes actually handed back with the
// length the reply declares.
size_t dataBytes(const UsbipReply& r) {
    size_t n = 0;
    for (const iovec& v : r.data) n += v.iov_len;
    return n;
}

TEST(Replies, BulkStatusAndLengthFollowTheAck) {
    std::vector<uint8_t> p(4);
    // One signed word carries either outcome: -32 becomes the status with length 0, while 512
    // below becomes status 0 with length 512.
    hubwire::storeLE32(p.data(), static_cast<uint32_t>(-32));
    auto m = message(19, p);
    UsbipReply r = UsbipReply::fromCompletion(pending(1, 2, 64), m.data(), m.size());
    EXPECT_EQ(r.status, -32);
    EXPECT_EQ(r.actualLength, 0u);
    hubwire::storeLE32(p.data(), 512);
    // message() copies the payload, so it has to be built again after p changes.
    m = message(19, p);
    r = UsbipReply::fromCompletion(pending(0, 1, 512), m.data(), m.size());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.actualLength, 512u);
    EXPECT_TRUE(r.data.empty());  // OUT: no data back
}

TEST(Replies, IsoInIsPackedAndAddsUp) {
    // 8 packets, actual lengths 0 and 192 alternating, each at its slot.
    const uint32_t n = 8, slot = 192;
    // The payload is 12 leading bytes, 8 entries of 12 bytes and 8 slots of 192 bytes: 12 + 96 +
    // 1536 = 1644.
    std::vector<uint8_t> p(12 + 12 * n + n * slot, 0);
    for (uint32_t i = 0; i < n; ++i) {
        hubwire::storeLE32(&p[12 + 12 * i], slot);
        hubwire::storeLE32(&p[12 + 12 * i + 4], i % 2 ? 192 : 0);
        // Each slot is filled with its packet number, even where the actual length is 0, so data
        // taken from the wrong slot shows up in the checks below.
        for (uint32_t k = 0; k < slot; ++k) p[12 + 12 * n + i * slot + k] = uint8_t(i);
    }
    auto m = message(37, p);
    UsbipReply r = UsbipReply::fromCompletion(pending(1, 4, n * slot, n), m.data(), m.size());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.actualLength, 768u);
    EXPECT_EQ(dataBytes(r), 768u);
    // Only packets 1, 3, 5 and 7 carry data, 4 * 192 = 768 bytes. Empty packets add no piece, so
    // the first piece starts with 1 and the last with 7.
    ASSERT_EQ(r.data.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t*>(r.data[0].iov_base)[0], 1);
    EXPECT_EQ(static_cast<uint8_t*>(r.data[3].iov_base)[0], 7);
    ASSERT_EQ(r.isoPackets.size(), n * 16);
    UsbipIsoPacket second = UsbipIsoPacket::read(&r.isoPackets[16]);
    // Reply descriptors take 16 bytes each, so index 16 is the second one. Its offset stays at the
    // requested 192, although its data comes first in the packed stream.
    EXPECT_EQ(second.offset, 192u);
    EXPECT_EQ(second.actualLength, 192u);
}

TEST(Replies, IsoEntriesMissingOrOverlongAreClamped) {
    // Two packets requested, the ack carries one entry claiming 999 bytes.
    std::vector<uint8_t> p(12 + 12 + 10, 0);
    hubwire::storeLE32(&p[12], 999);
    hubwire::storeLE32(&p[16], 999);
    auto m = message(37, p);
    UsbipReply r = UsbipReply::fromCompletion(pending(1, 4, 384, 2), m.data(), m.size());
    UsbipIsoPacket a = UsbipIsoPacket::read(&r.isoPackets[0]), b = UsbipIsoPacket::read(&r.isoPackets[16]);
    // The claim of 999 may not exceed the 192 bytes requested for the packet, nor the data
    // present. The entry that is absent is answered with length 0 and -EXDEV, and the total must
    // match the bytes handed back.
    EXPECT_LE(a.actualLength, 192u);
    EXPECT_EQ(b.actualLength, 0u);
    EXPECT_EQ(b.status, -EXDEV);
    EXPECT_EQ(r.actualLength, a.actualLength + b.actualLength);
    EXPECT_EQ(dataBytes(r), r.actualLength);
    EXPECT_LE(dataBytes(r), m.size());
}

TEST(Replies, TruncatedCompletionsAreAnsweredWithEproto) {
    for (uint8_t type : {14, 19, 27, 37}) {
        auto m = message(type, {});
        // The isochronous type gets one requested packet, so its reply has a packet to account for
        // even though the payload is empty.
        UsbipReply r = UsbipReply::fromCompletion(pending(1, 2, 64, type == 37 ? 1 : 0), m.data(), m.size());
        EXPECT_FALSE(r.wellFormed) << int(type);
        EXPECT_EQ(r.status, -EPROTO);
        EXPECT_EQ(r.actualLength, 0u);
    }
}

TEST(Replies, SuccessfulSetConfigurationIsReported) {
    PendingRequest req = pending(0, 0, 0);
    // This is the standard SET_CONFIGURATION setup packet: request 9 with value 2 in its low byte,
    // which is the configuration number expected in the reply.
    req.header.setup = {0, 9, 2, 0, 0, 0, 0, 0};
    std::vector<uint8_t> p(16, 0);
    auto m = message(14, p);
    UsbipReply r = UsbipReply::fromCompletion(req, m.data(), m.size());
    EXPECT_TRUE(r.configurationChanged);
    EXPECT_EQ(r.configuration, 2);
}

TEST(EndpointTypes, FoundInTheActiveConfigurationOnly) {
    hubsim::SimDevice device;
    auto area = device.descriptorArea();
    const auto find = [&](int config, uint8_t address) {
        return EndpointTypeFinder::find(config, area.data(), area.size(), address);
    };
    EXPECT_EQ(find(1, 0x01), EndpointType::Bulk);
    EXPECT_EQ(find(1, 0x83), EndpointType::Interrupt);
    EXPECT_EQ(find(1, 0x84), EndpointType::Isochronous);
    // Endpoint 0x88 exists in configuration 2 only, so asking for it in configuration 1 must not
    // fall through to the next one.
    EXPECT_EQ(find(1, 0x88), EndpointType::Unknown);
    EXPECT_EQ(find(2, 0x88), EndpointType::Bulk);
    EXPECT_EQ(find(3, 0x01), EndpointType::Unknown);
    // A configuration whose total length runs past the area is not followed.
    std::vector<uint8_t> bad(area.begin(), area.begin() + 30);
    EXPECT_EQ(EndpointTypeFinder::find(1, bad.data(), bad.size(), 0x01), EndpointType::Unknown);
}

TEST(VhciStatus, FreePortsAreFoundInBothLayouts) {
    // The heading line is skipped, state 004 means free and 006 used. Port numbers are decimal
    // despite their leading zeros, so "0007" is 7.
    EXPECT_EQ(VhciHcd::findFreePort("prt sta spd\n000 006 003\n0007 004 000\n", ""), 7);
    // The hub filter matters: port 8 is free and listed first, but it is an "ss" port, so the "hs"
    // search goes on to port 1.
    EXPECT_EQ(VhciHcd::findFreePort("hub port sta\nhs  0000 006\nss  0008 004\nhs  0001 004\n", "hs"), 1);
    EXPECT_EQ(VhciHcd::findFreePort("hub port sta\nhs  0000 006\nss  0008 004\n", "ss"), 8);
    EXPECT_EQ(VhciHcd::findFreePort("hub port sta\nhs  0000 006\n", "hs"), -1);
    EXPECT_EQ(VhciHcd::findFreePort("only a header\n", ""), -1);
    EXPECT_EQ(VhciHcd::findFreePort("", ""), -1);
    // Rows whose port is not a plain decimal number are passed over, even when the state column
    // reads 004.
    EXPECT_EQ(VhciHcd::findFreePort("h\n0x1 004\nzz 4\n", ""), -1);
    // The results are Linux speed numbers, as used in an attach line: 1 is low, 3 is high and 5 is
    // SuperSpeed.
    EXPECT_EQ(VhciHcd::kernelSpeed(0), 1u);
    EXPECT_EQ(VhciHcd::kernelSpeed(2), 3u);
    EXPECT_EQ(VhciHcd::kernelSpeed(7), 5u);
}

// A platform on which only the listed system paths may be written.
class WritablePaths : public Platform {
public:
    explicit WritablePaths(std::set<std::string> paths) : paths_(std::move(paths)) {}
    bool isWritable(const std::string& systemPath) override { return paths_.count(systemPath) != 0; }

private:
    std::set<std::string> paths_;
};

TEST(VhciAccess, BothFilesOfEitherLayoutMustBeWritable) {
    const std::string newer = "/sys/devices/platform/vhci_hcd.0/";
    const std::string older = "/sys/devices/platform/vhci_hcd/";
    const struct {
        std::set<std::string> writable;
        bool expected;
    } cases[] = {
        {{newer + "attach", newer + "detach"}, true},
        {{older + "attach", older + "detach"}, true},
        {{newer + "attach", older + "detach"}, false},
        {{newer + "attach"}, false},
        {{older + "detach"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        WritablePaths platform(c.writable);
        setPlatform(&platform);
        EXPECT_EQ(VhciHcd::writableByThisProcess(), c.expected) << c.writable.size() << " writable files";
        setPlatform(nullptr);
    }
}

}  // namespace
