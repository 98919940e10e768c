// The hub messages the connection builds itself, the latency and debug-level
// payloads, and the rewrite of packed isochronous acknowledgements.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hub/Connection.h"
#include "core/ConnectionLatencyStatisticPayload.h"
#include "tests/support/LogCapture.h"
#include "hub/MessageHeader.h"
#include "core/PayloadRegistry.h"
#include "hub/ProtocolHandler.h"
#include "core/SetDebugLevelPayload.h"

namespace {

std::string text(const wxString& s) { return std::string(s.utf8_str()); }

std::vector<uint8_t> bytesOf(const uint8_t* m) { return std::vector<uint8_t>(m, m + hubMessageSize(m)); }

}  // namespace

TEST(HubMessages, ClientHelloCutsEachTextToSixtyThreeWholeBytes) {
    // 62 ASCII bytes and a two-byte character: the character does not fit.
    const wxString identity = wxString(std::string(62, 'i')) + wxString::FromUTF8("é");
    const wxString host(std::string(80, 'h'));
    uint8_t* m = Connection::buildClientHello(identity, host);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(hubMessageType(m), 0);
    EXPECT_EQ(hubMessagePayloadLength(m), 128u);
    EXPECT_EQ(hubwire::getText(m, 161, 33, 64), std::string(62, 'i'));
    EXPECT_EQ(hubwire::getText(m, 161, 97, 64), std::string(63, 'h'));
    EXPECT_EQ(m[96], 0);
    EXPECT_EQ(m[160], 0);
    freeHubMessage(m);
}

TEST(HubMessages, PingTimeAndDebugLevelLayouts) {
    uint8_t* ping = Connection::buildServerPing();
    std::vector<uint8_t> header(33, 0);
    header[0] = 10;
    EXPECT_EQ(bytesOf(ping), header);
    freeHubMessage(ping);

    // Only the low 32 bits of the seconds travel.
    uint8_t* time = Connection::buildGetTimeAck(0x100000005ull);
    EXPECT_EQ(hubMessageType(time), 15);
    EXPECT_EQ(hubMessagePayloadLength(time), 4u);
    EXPECT_EQ(hubwire::loadLE32(time + 33), 5u);
    freeHubMessage(time);

    // A 40-byte text: its first 32 bytes, no terminating zero.
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    uint8_t* debug = Connection::buildSetDebugLevelMsg(1, wxString(forty));
    EXPECT_EQ(hubMessageType(debug), 46);
    EXPECT_EQ(hubMessagePayloadLength(debug), 33u);
    EXPECT_EQ(debug[33], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(debug + 34), 32), forty.substr(0, 32));
    freeHubMessage(debug);

    uint8_t* shortText = Connection::buildSetDebugLevelMsg(0, "ts");
    EXPECT_EQ(shortText[33], 0);
    EXPECT_EQ(hubwire::getText(shortText, 66, 34, 32), "ts");
    EXPECT_EQ(shortText[65], 0);
    freeHubMessage(shortText);
}

TEST(HubMessages, IsoOutCompletionOnlyForOutRequestsThatHoldTheirDescriptors) {
    uint8_t* in = newHubMessage(HubMessageType::IsoTransfer2, 17 + 12);
    in[33] = 0x80;  // IN
    hubwire::storeLE32(in + 33 + 13, 1);
    EXPECT_EQ(Connection::buildIsoOutCompletion(in), nullptr);
    in[33] = 0;
    uint8_t* done = Connection::buildIsoOutCompletion(in);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(hubMessageType(done), 37);
    freeHubMessage(done);
    // Claims more packets than it carries.
    hubwire::storeLE32(in + 33 + 13, 1000);
    EXPECT_EQ(Connection::buildIsoOutCompletion(in), nullptr);
    freeHubMessage(in);

    uint8_t* bulk = newHubMessage(HubMessageType::BulkIntTransfer, 40);
    EXPECT_EQ(Connection::buildIsoOutCompletion(bulk), nullptr);
    freeHubMessage(bulk);
}

TEST(LatencyPayload, TextFormHasNoEventIdAndSixDecimals) {
    ConnectionLatencyStatisticPayload p(3, 0.5f, "Hub <1>");
    EXPECT_EQ(text(p.serialize(93)),
              "<ConnectionLatencyStatisticPayload connectionId=\"3\" latency=\"0.500000\" "
              "connectionName=\"Hub &lt;1&gt;\"/>\n");

    ConnectionLatencyStatisticPayload q;
    ASSERT_TRUE(q.deserialize("<Anything connectionId=\"70000\" latency=\"1.25\" connectionName=\"n\"/>"));
    EXPECT_EQ(q.connectionId, 4464);
    EXPECT_FLOAT_EQ(q.latency, 1.25f);
    EXPECT_EQ(text(q.connectionName), "n");

    ASSERT_TRUE(q.deserialize("<X latency=\"fast\"/>"));
    EXPECT_EQ(q.connectionId, 0);
    EXPECT_EQ(q.latency, 0.0f);
    EXPECT_EQ(text(q.connectionName), "");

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
    const uint32_t payloadLength = 12 + 12 * static_cast<uint32_t>(packets.size()) + p;
    uint8_t* m = newHubMessage(HubMessageType::IsoTransferAckPacked, payloadLength);
    hubwire::storeLE64(m + 17, 77);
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
    const std::vector<Packet> packets{{8, 3}, {8, 8}, {16, 0}, {8, 5}};
    uint8_t* out = ProtocolHandler::rewritePackedIsoAck(packedAck(packets));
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
        offset += packets[i].slot;
    }
    freeHubMessage(out);
}

TEST(PackedIsoAck, OnePacketFullPacketsAndNoPackets) {
    // One packet: only the type and the length change.
    uint8_t* one = packedAck({{32, 10}});
    const std::vector<uint8_t> before = bytesOf(one);
    uint8_t* out = ProtocolHandler::rewritePackedIsoAck(one);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(hubMessagePayloadLength(out), 12u + 12 + 32);
    EXPECT_TRUE(std::equal(before.begin() + 33, before.end(), out + 33));
    freeHubMessage(out);

    // Full packets: the same bytes in the same order.
    uint8_t* full = packedAck({{4, 4}, {6, 6}, {2, 2}});
    const std::vector<uint8_t> fullBefore = bytesOf(full);
    out = ProtocolHandler::rewritePackedIsoAck(full);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(hubMessagePayloadLength(out), hubwire::loadLE32(fullBefore.data() + 29));
    EXPECT_TRUE(std::equal(fullBefore.begin() + 33, fullBefore.end(), out + 33));
    freeHubMessage(out);

    out = ProtocolHandler::rewritePackedIsoAck(packedAck({}));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(hubMessageType(out), 37);
    EXPECT_EQ(hubMessagePayloadLength(out), 12u);
    freeHubMessage(out);
}

TEST(PackedIsoAck, LengthsThatDoNotAddUpAreRefused) {
    qvtest::LogCapture log;
    // Packet longer than its slot.
    EXPECT_EQ(ProtocolHandler::rewritePackedIsoAck(packedAck({{2, 4}})), nullptr);
    // Negative P, and P beyond the payload.
    EXPECT_EQ(ProtocolHandler::rewritePackedIsoAck(packedAck({{8, 4}}, 0x7FFFFFFF)), nullptr);
    uint8_t* negative = packedAck({{8, 4}});
    hubwire::storeLE32(negative + 33, 0xFFFFFFFF);
    EXPECT_EQ(ProtocolHandler::rewritePackedIsoAck(negative), nullptr);
    // Data lengths that overrun P.
    uint8_t* overrun = packedAck({{8, 4}, {8, 4}});
    hubwire::storeLE32(overrun + 45 + 12 + 4, 8);
    EXPECT_EQ(ProtocolHandler::rewritePackedIsoAck(overrun), nullptr);
    // Data lengths that add up to less than P: where each packet starts
    // cannot be told.
    uint8_t* spare = newHubMessage(HubMessageType::IsoTransferAckPacked, 12 + 12 + 5);
    hubwire::storeLE32(spare + 33, 5);
    hubwire::storeLE32(spare + 45, 8);
    hubwire::storeLE32(spare + 45 + 4, 4);
    EXPECT_EQ(ProtocolHandler::rewritePackedIsoAck(spare), nullptr);
    // Slots that add up to gigabytes.
    uint8_t* huge = packedAck({{8, 4}});
    hubwire::storeLE32(huge + 45, 0xFFFFFFF0);
    EXPECT_EQ(ProtocolHandler::rewritePackedIsoAck(huge), nullptr);
    // Shorter than the fixed part.
    uint8_t* tiny = newHubMessage(HubMessageType::IsoTransferAckPacked, 4);
    EXPECT_EQ(ProtocolHandler::rewritePackedIsoAck(tiny), nullptr);
    EXPECT_EQ(log.startingWith("Packed isochronous acknowledgement refused").size(), 7u);
}
