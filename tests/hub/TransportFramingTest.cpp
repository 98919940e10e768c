// Framing, compression and limits of Transport against the hub simulator,
// whose framing code is its own.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "tests/support/LogCapture.h"
#include "hub/MessageHeader.h"
#include "tests/hub/TransportLink.h"

using qvtest::LogCapture;
using qvtest::TransportLink;

namespace {

// A message of `size` bytes in all (header included), of type 16, with a
// payload that compresses well (zeros) or not at all (random).
uint8_t* makeMessage(uint32_t size, bool compressible, uint32_t seed = 1) {
    uint8_t* m = newHubMessage(HubMessageType::DeviceInfo, size - MessageHeader::Size);
    hubwire::storeLE32(m + MessageHeader::ArgumentOffset, 0x01020304);
    if (!compressible) {
        // Random bytes everywhere but the type and length, so that LZ4 finds
        // nothing to shorten.
        std::mt19937 rng(seed);
        for (uint32_t i = 1; i < size; ++i)
            if (i < MessageHeader::PayloadLengthOffset || i >= MessageHeader::Size) m[i] = static_cast<uint8_t>(rng());
    }
    return m;
}

std::vector<uint8_t> bytesOf(const uint8_t* m) { return std::vector<uint8_t>(m, m + hubMessageSize(m)); }

hubsim::SimMessage simMessage(uint32_t payloadLength, bool compressible, uint8_t type = 16) {
    std::vector<uint8_t> payload(payloadLength, 0);
    if (!compressible) {
        std::mt19937 rng(payloadLength);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
    } else {
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 7 == 0 ? i : 0);
    }
    return hubsim::SimMessage::make(type, payload, 0xA0B0C0D0, 0x1122334455667788ull);
}

// Reads one message from the transport and compares it with what was sent.
void expectRead(TransportLink& link, const hubsim::SimMessage& sent) {
    uint8_t* got = link.transport->readMsg();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(bytesOf(got), sent.bytes);
    freeHubMessage(got);
}

class PlainLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(link.hub.listen(), 0);
        ASSERT_EQ(link.connect(false), "");
    }
    TransportLink link;
};

}  // namespace

// The compression limit decides: a message of exactly the limit goes as it is,
// one byte longer is offered to LZ4 (and goes compressed when that is shorter);
// a block that does not fit goes uncompressed.
struct CompressionCase {
    const char* limitSetting;  // nullptr = default (384)
    uint32_t size;
    bool compressible;
    bool expectCompressed;
    // 0: the whole payload as `compressible` says; 1: its first half zeros
    // and the rest random; 2: the other way round.
    int halves = 0;
};

class CompressionTest : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(CompressionTest, FramesByLimit) {
    const CompressionCase c = GetParam();
    TransportLink link;
    if (c.limitSetting) link.app.set("/Transport/CompressionLimit", c.limitSetting);
    ASSERT_NE(link.hub.listen(), 0);
    ASSERT_EQ(link.connect(false), "");

    uint8_t* m = makeMessage(c.size, c.compressible);
    if (c.halves != 0) {
        const uint32_t middle = MessageHeader::Size + (c.size - MessageHeader::Size) / 2;
        if (c.halves == 1)
            std::memset(m + MessageHeader::Size, 0, middle - MessageHeader::Size);
        else
            std::memset(m + middle, 0, c.size - middle);
    }
    const std::vector<uint8_t> sent = bytesOf(m);
    std::vector<uint8_t> sendBuffer;
    ASSERT_TRUE(link.transport->sendMsg(m, sendBuffer));  // frees m

    auto frame = link.hub.waitForFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->uncompressedSize, c.size);
    EXPECT_EQ(frame->compressedSize != 0, c.expectCompressed) << "compressedSize " << frame->compressedSize;
    if (c.expectCompressed) {
        EXPECT_LE(frame->compressedSize, c.size);
    }
    EXPECT_EQ(frame->message.bytes, sent);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CompressionTest,
    ::testing::Values(CompressionCase{nullptr, 384, true, false},     // exactly the default limit
                      CompressionCase{nullptr, 385, true, true},      // one byte more
                      CompressionCase{nullptr, 385, false, false},    // does not compress: sent as it is
                      CompressionCase{nullptr, 65569, false, false},  // a 64 KiB block that does not shrink
                      CompressionCase{nullptr, 16417, false, false},  // nor a 16 KiB one
                      // Half of it shrinks, at either end: still compressed.
                      CompressionCase{nullptr, 65569, false, true, 1},
                      CompressionCase{nullptr, 65569, false, true, 2},
                      CompressionCase{"100", 100, true, false},       // the setting is read
                      CompressionCase{"100", 101, true, true},
                      CompressionCase{"0", 33, true, true},           // 0: everything is offered
                      CompressionCase{"-1", 5000, true, false},       // negative: a huge unsigned limit
                      CompressionCase{nullptr, 0x900000, true, true}  // the largest message
                      ));

TEST_F(PlainLink, LargestMessagePassesAndOneByteMoreIsRefused) {
    LogCapture log;
    std::vector<uint8_t> sendBuffer;
    // Incompressible, so the frame really carries 0x900000 bytes.
    uint8_t* largest = makeMessage(0x900000, false);
    const std::vector<uint8_t> sent = bytesOf(largest);
    ASSERT_TRUE(link.transport->sendMsg(largest, sendBuffer));
    auto frame = link.hub.waitForFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->compressedSize, 0u);
    EXPECT_EQ(frame->uncompressedSize, 0x900000u);
    EXPECT_TRUE(frame->message.bytes == sent);
    EXPECT_FALSE(link.owner.error);

    uint8_t* tooBig = makeMessage(0x900001, true);
    EXPECT_FALSE(link.transport->sendMsg(tooBig, sendBuffer));
    EXPECT_TRUE(log.contains("Msg too big (9437185 bytes) to send!")) << log.all();
    EXPECT_TRUE(link.owner.error);
    // The refused message still belongs to the caller (a sanitizer build
    // would catch a double free here).
    EXPECT_EQ(tooBig[0], toByte(HubMessageType::DeviceInfo));
    freeHubMessage(tooBig);
    // Nothing was written for it.
    EXPECT_FALSE(link.hub.waitForFrame(std::chrono::milliseconds(200)).has_value());
}

TEST_F(PlainLink, ReadsFramesOfEveryShapeTheHubSends) {
    // Uncompressed, compressed, the largest, split into single-byte writes,
    // several coalesced into one write.
    const auto small = simMessage(10, true);
    const auto compressed = simMessage(3000, true);
    const auto incompressible = simMessage(3000, false);
    const auto largest = simMessage(0x900000 - 33, false);
    hubsim::FrameOptions always;
    always.compression = hubsim::FrameOptions::Compression::Always;

    ASSERT_TRUE(link.hub.sendMessage(small));
    expectRead(link, small);
    ASSERT_TRUE(link.hub.sendMessage(compressed));
    expectRead(link, compressed);
    // A block longer than the message still decodes.
    ASSERT_TRUE(link.hub.sendMessage(incompressible, always));
    expectRead(link, incompressible);
    // The largest frame does not fit in the socket buffers: it is read while
    // the hub is still writing it.
    auto sending = std::async(std::launch::async, [&] { return link.hub.sendMessage(largest); });
    expectRead(link, largest);
    EXPECT_TRUE(sending.get());

    ASSERT_TRUE(link.hub.sendSplit(small));
    expectRead(link, small);
    ASSERT_TRUE(link.hub.sendSplit(compressed));
    expectRead(link, compressed);

    ASSERT_TRUE(link.hub.sendCoalesced({small, compressed, incompressible, small}));
    expectRead(link, small);
    expectRead(link, compressed);
    expectRead(link, incompressible);
    expectRead(link, small);

    // Many frames in one write, their bodies around a kilobyte (the part a
    // read may take ahead of the frame it reads) and far beyond: each frame
    // ends where the next begins, whichever read it came with.
    std::vector<hubsim::SimMessage> burst;
    for (uint32_t length : {0u, 950u, 983u, 984u, 985u, 1000u, 2000u, 70000u, 1u, 990u, 3u})
        for (bool compressible : {false, true}) burst.push_back(simMessage(length, compressible));
    ASSERT_TRUE(link.hub.sendCoalesced(burst));
    for (const auto& m : burst) expectRead(link, m);
}

TEST_F(PlainLink, SendsManyMessagesInOrderReusingItsBuffers) {
    std::vector<uint8_t> sendBuffer;
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t i = 0; i < 50; ++i) {
        uint8_t* m = makeMessage(40 + i * 37, i % 2 == 0, i);
        hubwire::storeLE64(m + MessageHeader::RequestIdOffset, i);
        sent.push_back(bytesOf(m));
        ASSERT_TRUE(link.transport->sendMsg(m, sendBuffer));
    }
    for (const auto& s : sent) {
        auto f = link.hub.waitForFrame();
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->message.bytes, s);
    }
}

// Frames that do not hold together end the stream with a log record and
// never hand out a message.
struct BadFrameCase {
    const char* name;
    std::function<bool(hubsim::HubSim&)> send;
    std::string expectedLog;  // exact text, or a prefix ending in '*'
};

class BadFrameTest : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(BadFrameTest, EndsTheStream) {
    const BadFrameCase& c = GetParam();
    TransportLink link;
    ASSERT_NE(link.hub.listen(), 0);
    ASSERT_EQ(link.connect(false), "");
    LogCapture log;
    ASSERT_TRUE(c.send(link.hub));
    EXPECT_EQ(link.transport->readMsg(), nullptr);
    if (c.expectedLog.back() == '*') {
        const std::string prefix = c.expectedLog.substr(0, c.expectedLog.size() - 1);
        EXPECT_EQ(log.startingWith(prefix).size(), 1u) << log.all();
    } else {
        EXPECT_EQ(log.count(c.expectedLog), 1u) << log.all();
    }
}

namespace {
hubsim::FrameOptions withFields(std::optional<uint32_t> compressed, std::optional<uint32_t> uncompressed,
                                bool always = false) {
    hubsim::FrameOptions o;
    o.compressedSizeField = compressed;
    o.uncompressedSizeField = uncompressed;
    if (always) o.compression = hubsim::FrameOptions::Compression::Always;
    return o;
}
std::vector<uint8_t> rawFrame(uint32_t compressedSize, uint32_t uncompressedSize, size_t bodyBytes) {
    std::vector<uint8_t> f(8 + bodyBytes, 0);
    hubsim::putLE32(&f[0], compressedSize);
    hubsim::putLE32(&f[4], uncompressedSize);
    return f;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(
        BadFrameCase{"CompressedSizeOverLimit",
                     [](hubsim::HubSim& h) { return h.sendRaw(rawFrame(0x900001, 40, 0)); },
                     "Data stream corruption, compressedSize=9437185, uncompressedSize=40"},
        BadFrameCase{"UncompressedSizeOverLimit",
                     [](hubsim::HubSim& h) { return h.sendRaw(rawFrame(0, 0x900001, 0)); },
                     "Data stream corruption, compressedSize=0, uncompressedSize=9437185"},
        BadFrameCase{"CorruptLz4Block",
                     [](hubsim::HubSim& h) {
                         hubsim::FrameOptions o;
                         o.compression = hubsim::FrameOptions::Compression::Always;
                         o.corruptBlock = true;
                         return h.sendMessage(simMessage(500, true), o);
                     },
                     "Message decompression error (533:*"},
        BadFrameCase{"BlockDecodesShorterThanAnnounced",
                     [](hubsim::HubSim& h) {
                         return h.sendMessage(simMessage(500, true), withFields(std::nullopt, 600, true));
                     },
                     "Data stream corruption, compressedSize=*"},
        BadFrameCase{"HeaderClaimsMorePayloadThanTheFrame",
                     [](hubsim::HubSim& h) {
                         auto m = simMessage(20, true);
                         m.setPayloadLengthField(21);
                         return h.sendMessage(m);
                     },
                     "Data stream corruption, compressedSize=0, uncompressedSize=53"},
        BadFrameCase{"HeaderClaimsMorePayloadThanTheBlock",
                     [](hubsim::HubSim& h) {
                         auto m = simMessage(1000, true);
                         m.setPayloadLengthField(5000);
                         return h.sendMessage(m);
                     },
                     "Data stream corruption, compressedSize=*"},
        BadFrameCase{"HeaderClaimsLessPayloadThanTheFrame",
                     [](hubsim::HubSim& h) {
                         auto m = simMessage(20, true);
                         m.setPayloadLengthField(19);
                         return h.sendMessage(m);
                     },
                     "Data stream corruption, compressedSize=0, uncompressedSize=53"},
        BadFrameCase{"MessageShorterThanItsHeader",
                     [](hubsim::HubSim& h) { return h.sendRaw(rawFrame(0, 20, 20)); },
                     "Data stream corruption, compressedSize=0, uncompressedSize=20"},
        BadFrameCase{"BothSizesZero", [](hubsim::HubSim& h) { return h.sendRaw(rawFrame(0, 0, 0)); },
                     "Connection 7 remotely disconnected gracefully (rx)"},
        BadFrameCase{"HubClosesInsideAFrame",
                     [](hubsim::HubSim& h) {
                         bool ok = h.sendRaw(rawFrame(0, 100, 50));
                         h.closeGracefully();
                         return ok;
                     },
                     "Connection 7 remotely disconnected gracefully (rx)"},
        BadFrameCase{"HubResets",
                     [](hubsim::HubSim& h) {
                         bool ok = h.sendRaw(rawFrame(0, 100, 50));
                         h.closeAbruptly();
                         return ok;
                     },
                     "Connection 7 remotely disconnected abruptly (rx)"}),
    [](const ::testing::TestParamInfo<BadFrameCase>& info) { return std::string(info.param.name); });

TEST_F(PlainLink, OnlyTheFirstSideThatSeesABrokenStreamLogs) {
    link.owner.txEnded = true;  // the send side already saw the end
    LogCapture log;
    link.hub.closeGracefully();
    EXPECT_EQ(link.transport->readMsg(), nullptr);
    EXPECT_TRUE(log.startingWith("Connection 7").empty()) << log.all();
}

TEST_F(PlainLink, CloseWakesABlockedRead) {
    std::atomic<bool> done{false};
    uint8_t* result = reinterpret_cast<uint8_t*>(1);
    std::thread reader([&] {
        result = link.transport->readMsg();
        done = true;
    });
    // The read is waiting for a hub that says nothing.
    EXPECT_FALSE(qvtest::waitFor([&] { return done.load(); }, std::chrono::milliseconds(200)));
    link.transport->close();
    EXPECT_TRUE(qvtest::waitFor([&] { return done.load(); }));
    reader.join();
    EXPECT_EQ(result, nullptr);
}

TEST_F(PlainLink, CloseWakesAWriteToAHubThatStopsReading) {
    link.hub.pauseReading(true);
    std::atomic<bool> done{false};
    std::atomic<int> sentCount{0};
    std::thread writer([&] {
        std::vector<uint8_t> sendBuffer;
        for (int i = 0; i < 1000; ++i) {
            uint8_t* m = makeMessage(1 << 20, false, uint32_t(i));
            if (!link.transport->sendMsg(m, sendBuffer)) {
                freeHubMessage(m);
                break;
            }
            ++sentCount;
        }
        done = true;
    });
    // The socket buffers fill up and the writer blocks: no progress for a
    // while.
    int last = -1;
    auto lastChange = std::chrono::steady_clock::now();
    ASSERT_TRUE(qvtest::waitFor([&] {
        const int now = sentCount.load();
        if (now != last) {
            last = now;
            lastChange = std::chrono::steady_clock::now();
        }
        return !done.load() && now > 0 &&
               std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(300);
    }, std::chrono::seconds(30)));
    link.transport->close();
    EXPECT_TRUE(qvtest::waitFor([&] { return done.load(); }));
    writer.join();
    EXPECT_LT(sentCount.load(), 1000);
}
