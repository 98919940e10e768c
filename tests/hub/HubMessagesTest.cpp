// The hub messages the connection and its protocol handler build and read,
// the latency and debug-level payloads, and the rewrite of packed
// isochronous acknowledgements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "hub/HubMessages.h"
#include "hub/Connection.h"
#include "core/payloads/ConnectionLatencyStatisticPayload.h"
#include "core/events/DeviceEvent.h"
#include "core/events/ServerConfigChangedEvent.h"
#include "hub/ServerHello.h"
#include "tests/support/LogCapture.h"
#include "hub/MessageHeader.h"
#include "core/payloads/PayloadRegistry.h"
#include "hub/ProtocolHandler.h"
#include "core/payloads/SetDebugLevelPayload.h"

namespace {

// Checks hub messages byte by byte against one layout: a 33-byte header with the type at 0, the
// request id at 17, the argument at 25 and the payload length at 29, all little-endian, then the
// payload from 33. Builders are run and their bytes read back, while readers get hand-made
// messages of chosen lengths. Messages are raw blocks that a test releases with freeHubMessage;
// once one is handed to rewritePackedIsoAck, the test frees just the result. The two payload
// classes are checked through their XML text instead.
std::string text(const wxString& s) { return std::string(s.utf8_str()); }

// The size comes from the message's own header, so comparing the copy also catches a wrong length
// field.
std::vector<uint8_t> bytesOf(const uint8_t* m) { return std::vector<uint8_t>(m, m + hubMessageSize(m)); }

}  // namespace

TEST(HubMessages, ClientHelloCutsEachTextToSixtyThreeWholeBytes) {
    // 62 ASCII bytes and a two-byte character: the character does not fit.
    const wxString identity = wxString(std::string(62, 'i')) + wxString::FromUTF8("é");
    const wxString host(std::string(80, 'h'));
    uint8_t* m = hubmessages::buildClientHello(identity, host);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(hubMessageType(m), 0);
    EXPECT_EQ(hubMessagePayloadLength(m), 128u);
    // Each field is 64 bytes with the last kept for a zero: 62 + 2 = 64 is one too many, so the
    // whole character goes, while the host's 80 bytes are cut to 63. The second argument is the
    // full message size, 33 + 128 = 161.
    EXPECT_EQ(hubwire::getText(m, 161, 33, 64), std::string(62, 'i'));
    EXPECT_EQ(hubwire::getText(m, 161, 97, 64), std::string(63, 'h'));
    EXPECT_EQ(m[96], 0);
    EXPECT_EQ(m[160], 0);
    freeHubMessage(m);
}

TEST(HubMessages, PingTimeAndDebugLevelLayouts) {
    uint8_t* ping = hubmessages::buildServerPing();
    std::vector<uint8_t> header(33, 0);
    header[0] = 10;
    EXPECT_EQ(bytesOf(ping), header);
    freeHubMessage(ping);

    // Only the low 32 bits of the seconds travel.
    uint8_t* time = hubmessages::buildGetTimeAck(0x100000005ull);
    EXPECT_EQ(hubMessageType(time), 15);
    EXPECT_EQ(hubMessagePayloadLength(time), 4u);
    // 0x100000005 is 2^32 + 5, so 5 is what remains.
    EXPECT_EQ(hubwire::loadLE32(time + 33), 5u);
    freeHubMessage(time);

    // A 40-byte text: its first 32 bytes, no terminating zero.
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    uint8_t* debug = hubmessages::buildSetDebugLevelMsg(1, wxString(forty));
    EXPECT_EQ(hubMessageType(debug), 46);
    EXPECT_EQ(hubMessagePayloadLength(debug), 33u);
    EXPECT_EQ(debug[33], 1);
    // The text fills its field to the last byte, so it is compared by a fixed count; reading it as
    // a C string would run past the block.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(debug + 34), 32), forty.substr(0, 32));
    freeHubMessage(debug);

    uint8_t* shortText = hubmessages::buildSetDebugLevelMsg(0, "ts");
    EXPECT_EQ(shortText[33], 0);
    // 66 is the whole message: 33 of header, 1 for the level and 32 for the text.
    EXPECT_EQ(hubwire::getText(shortText, 66, 34, 32), "ts");
    EXPECT_EQ(shortText[65], 0);
    freeHubMessage(shortText);
}

TEST(HubMessages, IsoOutCompletionOnlyForOutRequestsThatHoldTheirDescriptors) {
    // The payload is a fixed part of 17 bytes, with the direction bit in its first byte and the
    // packet count at offset 13, followed by one 12-byte packet descriptor.
    uint8_t* in = newHubMessage(HubMessageType::IsoTransfer2, 17 + 12);
    in[33] = 0x80;  // IN
    hubwire::storeLE32(in + 33 + 13, 1);
    EXPECT_EQ(hubmessages::buildIsoOutCompletion(in), nullptr);
    in[33] = 0;
    // The input is used again after each call and freed at the end, so the builder leaves it with
    // the caller and returns a separate block.
    uint8_t* done = hubmessages::buildIsoOutCompletion(in);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(hubMessageType(done), 37);
    freeHubMessage(done);
    // Claims more packets than it carries.
    hubwire::storeLE32(in + 33 + 13, 1000);
    EXPECT_EQ(hubmessages::buildIsoOutCompletion(in), nullptr);
    freeHubMessage(in);

    uint8_t* bulk = newHubMessage(HubMessageType::BulkIntTransfer, 40);
    EXPECT_EQ(hubmessages::buildIsoOutCompletion(bulk), nullptr);
    freeHubMessage(bulk);
}

TEST(LatencyPayload, TextFormHasNoEventIdAndSixDecimals) {
    ConnectionLatencyStatisticPayload p(3, 0.5f, "Hub <1>");
    // 93 is passed in as the event id and must not show up in the text. 0.5 is exact in binary, so
    // the six decimals involve no rounding.
    EXPECT_EQ(text(p.serialize(93)),
              "<ConnectionLatencyStatisticPayload connectionId=\"3\" latency=\"0.500000\" "
              "connectionName=\"Hub &lt;1&gt;\"/>\n");

    ConnectionLatencyStatisticPayload q;
    // The element's name is not checked, and the id is reduced to 16 bits: 70000 - 65536 = 4464.
    ASSERT_TRUE(q.deserialize("<Anything connectionId=\"70000\" latency=\"1.25\" connectionName=\"n\"/>"));
    EXPECT_EQ(q.connectionId, 4464);
    EXPECT_FLOAT_EQ(q.latency, 1.25f);
    EXPECT_EQ(text(q.connectionName), "n");

    // q still holds the values read above, so this shows that a missing or unreadable attribute
    // resets its field instead of keeping the old value.
    ASSERT_TRUE(q.deserialize("<X latency=\"fast\"/>"));
    EXPECT_EQ(q.connectionId, 0);
    EXPECT_EQ(q.latency, 0.0f);
    EXPECT_EQ(text(q.connectionName), "");

    // A failed parse must leave the object as it was: the 9 set here has to survive both calls,
    // the second of which is well-formed markup but has no element to read.
    q.connectionId = 9;
    EXPECT_FALSE(q.deserialize("not xml <"));
    EXPECT_FALSE(q.deserialize("<!-- no element -->"));
    EXPECT_EQ(q.connectionId, 9);
}

TEST(DebugLevelPayload, TextFormRoundTripsAndIsKnownByName) {
    SetDebugLevelPayload p(1, "2024-05-06 07:08:09");
    EXPECT_EQ(text(p.serialize(7)),
              "<SetDebugLevelPayload eventId=\"7\" level=\"1\" timestamp=\"2024-05-06 07:08:09\"/>\n");
    auto made = createPayloadByName("SetDebugLevelPayload");
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->deserialize(p.serialize(7)));
    // back points into the object that made owns, so it is valid only as long as made is.
    auto* back = dynamic_cast<SetDebugLevelPayload*>(made.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->level, 1);
    EXPECT_EQ(text(back->timestamp), "2024-05-06 07:08:09");
}

// ---------------------------------------------------------------------------
// Packed isochronous acknowledgements.

namespace {

struct Packet {
    uint32_t slot;
    uint32_t data;
};

// An IsoTransferAckPacked with the packets' data back to back (packet i's
// bytes are all i + 1), error count 0x11 and start frame 0x22.
uint8_t* packedAck(const std::vector<Packet>& packets, int32_t packedOverride = -1) {
    uint32_t p = 0;
    for (const Packet& k : packets) p += k.data;
    // Fixed part, descriptors, then data: packets {8, 3} and {8, 8} give 12 + 24 + 11 = 47, with P
    // = 11.
    const uint32_t payloadLength = 12 + 12 * static_cast<uint32_t>(packets.size()) + p;
    uint8_t* m = newHubMessage(HubMessageType::IsoTransferAckPacked, payloadLength);
    hubwire::storeLE64(m + 17, 77);
    // A negative override stands for the true sum, so a negative P cannot be asked for here; a
    // test that needs one stores it into the finished message.
    hubwire::storeLE32(m + 33, packedOverride >= 0 ? static_cast<uint32_t>(packedOverride) : p);
    hubwire::storeLE32(m + 37, 0x11);
    hubwire::storeLE32(m + 41, 0x22);
    size_t at = 45;
    for (const Packet& k : packets) {
        hubwire::storeLE32(m + at, k.slot);
        hubwire::storeLE32(m + at + 4, k.data);
        hubwire::storeLE32(m + at + 8, 0xABCD);
        at += 12;
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        std::memset(m + at, static_cast<int>(i + 1), packets[i].data);
        at += packets[i].data;
    }
    return m;
}

}  // namespace

TEST(PackedIsoAck, PacketsMoveToTheirSlotOffsets) {
    // The data starts packed at 0, 3, 11 and 11 and must end up at 0, 8, 16 and 32, the running
    // sums of the slots. The payload grows from 12 + 48 + 16 to 12 + 48 + 40 bytes. The third
    // packet has no data but still takes up its 16 bytes.
    const std::vector<Packet> packets{{8, 3}, {8, 8}, {16, 0}, {8, 5}};
    uint8_t* out = hubmessages::rewritePackedIsoAck(packedAck(packets));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(hubMessageType(out), 37);
    EXPECT_EQ(hubMessagePayloadLength(out), 12u + 48 + 40);
    EXPECT_EQ(hubMessageRequestId(out), 77u);
    EXPECT_EQ(hubwire::loadLE32(out + 33), 16u);  // P is passed on unchanged
    EXPECT_EQ(hubwire::loadLE32(out + 37), 0x11u);
    EXPECT_EQ(hubwire::loadLE32(out + 41), 0x22u);
    EXPECT_EQ(hubwire::loadLE32(out + 45 + 12 + 8), 0xABCDu);
    const uint8_t* data = out + 45 + 48;
    uint32_t offset = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        for (uint32_t b = 0; b < packets[i].data; ++b)
            EXPECT_EQ(data[offset + b], i + 1) << "packet " << i << " byte " << b;
        // Advancing by the slot, not the data length, is what tells the rewritten layout from the
        // packed one. The bytes between a packet's end and its slot's end are not checked.
        offset += packets[i].slot;
    }
    freeHubMessage(out);
}

TEST(PackedIsoAck, OnePacketFullPacketsAndNoPackets) {
    // One packet: only the type and the length change.
    uint8_t* one = packedAck({{32, 10}});
    // Copied first, because the block belongs to the rewrite after the call and is not read
    // through this pointer again.
    const std::vector<uint8_t> before = bytesOf(one);
    uint8_t* out = hubmessages::rewritePackedIsoAck(one);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(hubMessagePayloadLength(out), 12u + 12 + 32);
    // The header is left out since its type and length differ. The 34 old payload bytes must
    // match; the 22 that the slot adds (32 - 10) are not compared.
    EXPECT_TRUE(std::equal(before.begin() + 33, before.end(), out + 33));
    freeHubMessage(out);

    // Full packets: the same bytes in the same order.
    uint8_t* full = packedAck({{4, 4}, {6, 6}, {2, 2}});
    const std::vector<uint8_t> fullBefore = bytesOf(full);
    out = hubmessages::rewritePackedIsoAck(full);
    ASSERT_NE(out, nullptr);
    // The slots add up to P, 4 + 6 + 2 = 12, so the payload length stays at 12 + 36 + 12 = 60.
    EXPECT_EQ(hubMessagePayloadLength(out), hubwire::loadLE32(fullBefore.data() + 29));
    EXPECT_TRUE(std::equal(fullBefore.begin() + 33, fullBefore.end(), out + 33));
    freeHubMessage(out);

    // With no descriptors and no data, the fixed part of 12 bytes is still a valid message.
    out = hubmessages::rewritePackedIsoAck(packedAck({}));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(hubMessageType(out), 37);
    EXPECT_EQ(hubMessagePayloadLength(out), 12u);
    freeHubMessage(out);
}

TEST(PackedIsoAck, LengthsThatDoNotAddUpAreRefused) {
    // Must be in place before the first refusal, as the records are counted at the end.
    qvtest::LogCapture log;
    // Packet longer than its slot.
    EXPECT_EQ(hubmessages::rewritePackedIsoAck(packedAck({{2, 4}})), nullptr);
    // Negative P, and P beyond the payload.
    EXPECT_EQ(hubmessages::rewritePackedIsoAck(packedAck({{8, 4}}, 0x7FFFFFFF)), nullptr);
    uint8_t* negative = packedAck({{8, 4}});
    hubwire::storeLE32(negative + 33, 0xFFFFFFFF);
    EXPECT_EQ(hubmessages::rewritePackedIsoAck(negative), nullptr);
    // Data lengths that overrun P.
    uint8_t* overrun = packedAck({{8, 4}, {8, 4}});
    // The second packet still fits its slot of 8, so the sum alone is wrong: 4 + 8 = 12 against P
    // = 8.
    hubwire::storeLE32(overrun + 45 + 12 + 4, 8);
    EXPECT_EQ(hubmessages::rewritePackedIsoAck(overrun), nullptr);
    // Data lengths that add up to less than P: where each packet starts
    // cannot be told.
    uint8_t* spare = newHubMessage(HubMessageType::IsoTransferAckPacked, 12 + 12 + 5);
    // P = 5 matches the bytes carried, but the single descriptor accounts for just 4 of them.
    hubwire::storeLE32(spare + 33, 5);
    hubwire::storeLE32(spare + 45, 8);
    hubwire::storeLE32(spare + 45 + 4, 4);
    EXPECT_EQ(hubmessages::rewritePackedIsoAck(spare), nullptr);
    // Slots that add up to gigabytes.
    uint8_t* huge = packedAck({{8, 4}});
    // In 32 bits, 12 + 12 + 0xFFFFFFF0 would wrap round to 8, so a size computed that way would
    // look small.
    hubwire::storeLE32(huge + 45, 0xFFFFFFF0);
    EXPECT_EQ(hubmessages::rewritePackedIsoAck(huge), nullptr);
    // Shorter than the fixed part.
    uint8_t* tiny = newHubMessage(HubMessageType::IsoTransferAckPacked, 4);
    EXPECT_EQ(hubmessages::rewritePackedIsoAck(tiny), nullptr);
    // One record for each of the seven refusals above, so none may fail silently or log twice.
    EXPECT_EQ(log.startingWith("Packed isochronous acknowledgement refused").size(), 7u);
}

namespace {

// A message of `type` with `payload` bytes of 0xFF after the header.
uint8_t* filled(HubMessageType type, uint32_t payload) {
    uint8_t* m = newHubMessage(type, payload);
    // With no zero byte in the payload, a text reader finds no terminator and has to stop at the
    // message's end by itself.
    std::memset(m + 33, 0xFF, payload);
    return m;
}

}  // namespace

TEST(HubMessageReaders, EveryTruncationIsReadInsideTheMessage) {
    // Each reader sees every payload length up to past its last field; under
    // the address sanitizer a read beyond the block fails the test.
    for (uint32_t payload = 0; payload <= 560; ++payload) {
        SCOPED_TRACE(payload);
        uint8_t* ack = filled(HubMessageType::BindAck, payload);
        int32_t status = 0;
        EXPECT_EQ(hubmessages::readAckStatus(ack, &status), payload >= 4);
        if (payload >= 4) {
            EXPECT_EQ(status, -1);
        }
        freeHubMessage(ack);

        uint8_t* record = filled(HubMessageType::DeviceInfo, payload);
        DeviceEvent d;
        EXPECT_EQ(hubmessages::readDeviceInfo(record, &d), payload >= 226);
        freeHubMessage(record);

        uint8_t* change = filled(HubMessageType::ServerConfigChanged, payload);
        ServerConfigChangedEvent e;
        hubmessages::readServerConfigChanged(change, &e);
        // The two fields have separate limits: from 187 to 191 bytes the first is read while the
        // second keeps its default of 0.
        EXPECT_EQ(e.vantorelAvailable, payload >= 187);
        EXPECT_EQ(e.vantorelAuthorized, payload >= 192 ? 0xFF : 0);
        freeHubMessage(change);

        uint8_t* box = filled(HubMessageType::ServerMessageBox, payload);
        // The text starts at 65, which is payload offset 32. 0xFF is not valid UTF-8, so each byte
        // becomes one character: 40 bytes of payload give 8.
        EXPECT_EQ(hubmessages::textFrom(box, 65).size(), payload > 32 ? payload - 32 : 0u);
        freeHubMessage(box);

        uint8_t* hello = filled(HubMessageType::ServerHello, payload);
        // Replaces the 0xFF fill with a version the reader accepts, so that the length decides the
        // outcome; an empty payload has no such byte to write.
        if (payload >= 1) hello[33] = 8;
        ServerHello h;
        const ServerHello::Outcome outcome = ServerHello::read(hello, &h);
        EXPECT_EQ(outcome, payload == 0    ? ServerHello::Outcome::NoVersion
                           : payload < 187 ? ServerHello::Outcome::TooShort
                                           : ServerHello::Outcome::Accepted);
        freeHubMessage(hello);
    }
}

TEST(HubMessageReaders, ControlAnswersTooShortForTheirSetupAreLeftAlone) {
    // A standard USB GET_DESCRIPTOR request for configuration descriptor 0, asking for up to 255
    // bytes.
    const uint8_t setup[8] = {0x80, 6, 0, 2, 0, 0, 255, 0};
    for (uint32_t payload = 0; payload <= 24; ++payload) {
        SCOPED_TRACE(payload);
        uint8_t* m = newHubMessage(HubMessageType::CtrlTransferAck, payload);
        std::memcpy(m + 33, setup, std::min<uint32_t>(payload, 8));
        // The status at 41 (0 here) and the whole setup must be inside.
        EXPECT_EQ(hubmessages::isConfigurationDescriptorAck(m), payload >= 12);
        // An actual length far past the message: the walk stays inside.
        if (payload >= 16) hubwire::storeLE32(m + 45, 0xFFFFFFFFu);
        // Whatever follows the 16 fixed bytes is filled with nines. Read as a descriptor, that
        // claims 9 bytes, yet at most 24 - 16 = 8 are there, so the walk meets a truncated one.
        std::memset(m + std::min<uint32_t>(payload, 16) + 33, 9, payload > 16 ? payload - 16 : 0);
        hubmessages::skipUaspInterfaces(m);
        freeHubMessage(m);
    }
    // A failed request is no configuration descriptor.
    uint8_t* failed = newHubMessage(HubMessageType::CtrlTransferAck, 16);
    std::memcpy(failed + 33, setup, 8);
    // Same setup as above and long enough, so the non-zero status is what rules it out.
    hubwire::storeLE32(failed + 41, 0xFFFFFFFFu);
    EXPECT_FALSE(hubmessages::isConfigurationDescriptorAck(failed));
    freeHubMessage(failed);
}

TEST(HubMessageBuilders, DeviceRequestsSwitchesAndBlocks) {
    uint8_t* use = hubmessages::buildDeviceRequest(HubMessageType::UseDevice, 0x01020304);
    std::vector<uint8_t> header(33, 0);
    header[0] = 25;
    // The argument is stored low byte first.
    header[25] = 4, header[26] = 3, header[27] = 2, header[28] = 1;
    EXPECT_EQ(bytesOf(use), header);
    freeHubMessage(use);

    uint8_t* ready = hubmessages::buildHeaderOnly(HubMessageType::ClientReady);
    EXPECT_EQ(bytesOf(ready), std::vector<uint8_t>({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    freeHubMessage(ready);

    for (bool on : {false, true}) {
        uint8_t* toggle = hubmessages::buildToggleVantorelMsg(on);
        EXPECT_EQ(hubMessageType(toggle), 75);
        EXPECT_EQ(hubMessagePayloadLength(toggle), 1u);
        EXPECT_EQ(toggle[33], on ? 1 : 0);
        freeHubMessage(toggle);

        uint8_t* power = hubmessages::buildPowerPortMsg(7, on);
        EXPECT_EQ(hubMessageType(power), 48);
        EXPECT_EQ(hubMessageArgument(power), 7u);
        // The port travels in the header's argument and the switch as a 32-bit payload value,
        // unlike the single byte of the toggle message.
        EXPECT_EQ(hubwire::loadLE32(power + 33), on ? 1u : 0u);
        freeHubMessage(power);
    }

    // The zero inside the block shows that it is copied by length and not cut like a text.
    const std::vector<uint8_t> block{1, 2, 3, 0, 5};
    uint8_t* enciphered = hubmessages::buildBlockMsg(HubMessageType::EncryptedRequest, block);
    EXPECT_EQ(hubMessageType(enciphered), 56);
    EXPECT_EQ(std::vector<uint8_t>(enciphered + 33, enciphered + 38), block);
    freeHubMessage(enciphered);
    // An empty block is legal and yields a bare header, not null.
    uint8_t* empty = hubmessages::buildBlockMsg(HubMessageType::SetAdminPassword, {});
    EXPECT_EQ(hubMessagePayloadLength(empty), 0u);
    freeHubMessage(empty);
}
