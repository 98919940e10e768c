// USB requests end to end: the fake kernel's USB/IP peer submits as vhci_hcd
// does, the bridge turns each request into a hub message, the simulated
// device answers, and the peer checks every reply as the kernel would.
#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>

#include "tests/support/LogCapture.h"
#include "tests/usb/UsbTestRig.h"

namespace {

using usbippeer::Completion;
using usbippeer::Urb;
using usbtest::makeDevice;
using usbtest::Rig;

// A standard setup packet: IN from the device (0x80), GET_DESCRIPTOR (6), wValue 0x0100 for
// descriptor type 1 index 0, and wLength 18. The 16-bit fields are little-endian, so the low byte
// comes first.
const std::array<uint8_t, 8> kGetDeviceDescriptor{0x80, 6, 0, 1, 0, 0, 18, 0};

// Gives each test a fresh rig with one device bound on hub connection 1. Tests act on both ends of
// the bridge: peer submits as the kernel and collects replies, while rig.hub and device show what
// arrived on the hub side or inject hub messages by hand.
class DataPath : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.start());
        peer = rig.bind(1, device, 1);
        ASSERT_TRUE(peer);
    }
    // Runs after each test of the fixture, so a test that checks just a status still fails if a
    // reply broke the peer's rules. The message is built only on failure, which is why indexing
    // [0] is fine for an empty list.
    void TearDown() override { EXPECT_TRUE(peer->violations().empty()) << peer->violations()[0]; }

    // Submits and blocks until the reply is in, so it suits requests that get an answer unaided.
    // Tests that must act while a request is pending call submit() and wait() themselves. It uses
    // EXPECT because gtest's ASSERT macros need a function returning void.
    Completion run(const Urb& urb) {
        Completion c;
        const uint32_t seq = peer->submit(urb);
        EXPECT_NE(seq, 0u);
        EXPECT_TRUE(peer->wait(seq, &c)) << "no completion for request " << seq;
        return c;
    }

    Rig rig;
    // The hand-made hub messages in the tests below carry the same 21 to name this device.
    std::shared_ptr<hubsim::SimDevice> device = makeDevice(21);
    std::shared_ptr<usbippeer::UsbipPeer> peer;
};

TEST_F(DataPath, GetDescriptorReturnsTheDeviceDescriptor) {
    // Turned on after SetUp has bound the device, so the one message expected below is this
    // request's.
    rig.hub.keepSentMessages(true);
    Completion c = run(Urb::controlIn(kGetDeviceDescriptor, 18));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.actualLength, 18u);
    EXPECT_EQ(c.data, device->deviceDescriptor());
    EXPECT_EQ(c.devid, 4u);
    // The hub saw a control transfer of the documented layout.
    auto sent = rig.hub.sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), 13);
    EXPECT_EQ(sent[0].payloadLength(), 16u);
    EXPECT_EQ(sent[0].transferTimeout(), 3000u);
    EXPECT_EQ(sent[0].argument(), 21u);
    // The eight setup bytes must appear unchanged at offsets 41 to 48 of the whole message.
    EXPECT_TRUE(std::equal(kGetDeviceDescriptor.begin(), kGetDeviceDescriptor.end(), sent[0].bytes.begin() + 41));
}

TEST_F(DataPath, ALongerDescriptorAnswerIsCutToTheRequestedLength) {
    // Asks for the configuration descriptor (type 2) with wLength 9, enough for its fixed header.
    // A host reads that much first to learn the total length, so the reply must stop at 9.
    Completion c = run(Urb::controlIn({0x80, 6, 0, 2, 0, 0, 9, 0}, 9));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.actualLength, 9u);
}

TEST_F(DataPath, SetAddressIsAnsweredWithoutTheHub) {
    Completion c = run(Urb::controlOut({0, 5, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.status, 0);
    // 13 is the type the first test saw for a control transfer; a count of zero shows that
    // SET_ADDRESS (request 5) never reached the device.
    EXPECT_EQ(device->handledCount(13), 0u);
}

TEST_F(DataPath, AStalledControlRequestReportsTheStall) {
    // A vendor request (0xC0) that the simulated device refuses. The stall has to come back as
    // -EPIPE, with no data although 4 bytes were asked for.
    Completion c = run(Urb::controlIn({0xC0, 0x55, 0, 0, 0, 0, 4, 0}, 4));
    EXPECT_EQ(c.status, -EPIPE);
    EXPECT_EQ(c.actualLength, 0u);
}

class Loopback : public DataPath, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Loopback, BulkOutThenInReturnsTheSameBytes) {
    const uint32_t size = GetParam();
    std::vector<uint8_t> data(size);
    // i * 131 alone repeats every 256 bytes, so i >> 11 adds one more for each 2048-byte block:
    // bytes 0 and 256 are both 0, but byte 2048 is 1. Blocks swapped or sent twice on the way
    // therefore show up in the comparison.
    for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(i * 131 + (i >> 11));
    Completion out = run(Urb::bulkOut(1, data));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.actualLength, size);
    // What went out on endpoint 1 is read back from endpoint 2 in one request of the same size.
    Completion in = run(Urb::bulkIn(2, size));
    EXPECT_EQ(in.status, 0);
    ASSERT_EQ(in.actualLength, size);
    EXPECT_TRUE(in.data == data);
}

// The sizes sit on and beside 512, the high-speed bulk packet size, and 65536, where an error in
// splitting or joining would show, and then go up to 1 MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, Loopback,
                         ::testing::Values(1u, 511u, 512u, 513u, 4096u, 16384u, 65536u, 65537u, 262144u,
                                           1048576u));

TEST_F(DataPath, ManyRequestsInFlightAllCompleteInTheirOwnOrder) {
    std::vector<uint32_t> seqs;
    // Each request asks for a different length, 1000 to 1031, so the length alone tells which
    // request a completion belongs to.
    for (int i = 0; i < 32; ++i) seqs.push_back(peer->submit(Urb::bulkIn(6, 1000 + i)));
    // Collected newest first, so a reply has to be matched by its sequence number and not by its
    // arrival.
    for (int i = 31; i >= 0; --i) {
        Completion c;
        ASSERT_TRUE(peer->wait(seqs[i], &c));
        EXPECT_EQ(c.actualLength, 1000u + i);
    }
}

TEST_F(DataPath, AnInterruptInCompletesWhenTheDeviceHasData) {
    const uint32_t seq = peer->submit(Urb::bulkIn(3, 64));
    // The request must be waiting in the device before data is pushed, because pushInterrupt()
    // returns the completion message that is then delivered to the driver.
    ASSERT_TRUE(qvtest::waitFor([&] { return device->waitingCount() == 1; }));
    rig.hub.toDriver(1, device->pushInterrupt({1, 2, 3, 4, 5}));
    Completion c;
    ASSERT_TRUE(peer->wait(seq, &c));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(DataPath, IsochronousInWithShortPacketsArrivesIntact) {
    // Eight packets of 192 bytes each, 1536 in total; the device fills some of them only partly.
    const std::vector<uint32_t> lengths(8, 192);
    const uint32_t seq = peer->submit(Urb::isoIn(4, lengths));
    Completion c;
    ASSERT_TRUE(peer->wait(seq, &c));
    EXPECT_EQ(c.status, 0);
    ASSERT_EQ(c.packets.size(), 8u);
    uint32_t total = 0, offset = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        // The same function that sizes the device's packets gives the expected length, so the test
        // holds no second copy of the pattern.
        const uint32_t expected = hubsim::SimDevice::isoPacketLength(i, 192);
        EXPECT_EQ(c.packets[i].actualLength, expected);
        EXPECT_EQ(c.packets[i].offset, offset);
        // The expected bytes depend on the request, the packet and the position, so data from
        // another packet or request does not match.
        for (uint32_t k = 0; k < expected; ++k)
            ASSERT_EQ(c.data[offset + k], hubsim::SimDevice::isoByte(seq, i, k)) << "packet " << i << " byte " << k;
        total += expected;
        // Offsets advance by the requested 192 even after a short packet: packet 2 starts at 384
        // whatever packets 0 and 1 carried. Only total follows the real lengths.
        offset += 192;
    }
    EXPECT_EQ(c.actualLength, total);
}

TEST_F(DataPath, AnUnlinkCancelsAPendingRequest) {
    const uint32_t seq = peer->submit(Urb::bulkIn(3, 64));
    ASSERT_TRUE(qvtest::waitFor([&] { return device->waitingCount() == 1; }));
    // An unlink is a request with its own number, answered separately from the one it cancels.
    const uint32_t unlink = peer->unlink(seq);
    int32_t status = 0;
    ASSERT_TRUE(peer->waitUnlink(unlink, &status));
    // -ECONNRESET says the request was still pending and has been cancelled; the next test covers
    // the other answer, 0.
    EXPECT_EQ(status, -ECONNRESET);
    Completion c;
    ASSERT_TRUE(peer->wait(seq, &c));
    EXPECT_TRUE(c.unlinked);
    // The device learns of the unlink through the hub at its own pace, so this is waited for and
    // not read once.
    EXPECT_TRUE(qvtest::waitFor([&] { return device->unlinksSeen() == 1 && device->waitingCount() == 0; }));
    EXPECT_EQ(rig.driver.pendingRequestCount(), 0u);
    // A completion the hub still sends for it is dropped, not given to the kernel.
    hubsim::SimMessage late = hubsim::SimMessage::make(19, {5, 0, 0, 0, 1, 2, 3, 4, 5}, 21, seq);
    // The payload is a little-endian length of 5 and five bytes of data, under the number of the
    // cancelled request.
    rig.hub.toDriver(1, late);
    // The late message is ahead of this read's answer, so once the read returns it has been dealt
    // with, and TearDown checks what the peer saw.
    EXPECT_EQ(run(Urb::bulkIn(6, 8)).actualLength, 8u);  // a marker behind it
}

TEST_F(DataPath, AnUnlinkAfterTheCompletionIsAnsweredWithStatusZero) {
    const uint32_t seq = peer->submit(Urb::bulkIn(6, 16));
    Completion c;
    ASSERT_TRUE(peer->wait(seq, &c));
    // Starts at -1 so that the 0 expected below must have come from the reply.
    int32_t status = -1;
    ASSERT_TRUE(peer->waitUnlink(peer->unlink(seq), &status));
    EXPECT_EQ(status, 0);
    // The request was already finished, so the unlink is answered without troubling the device.
    EXPECT_EQ(device->unlinksSeen(), 0u);
}

TEST_F(DataPath, AnEndpointTheConfigurationDoesNotListGetsAnErrorUntilItIsSelected) {
    Completion before = run(Urb::bulkIn(8, 32));
    EXPECT_EQ(before.status, -EPIPE);
    // The bulk request (type 18) was refused before it reached the device.
    EXPECT_EQ(device->handledCount(18), 0u);
    // SET_CONFIGURATION (request 9) with value 2. Endpoint 8 becomes usable through it, so the
    // same read that failed above succeeds below.
    EXPECT_EQ(run(Urb::controlOut({0, 9, 2, 0, 0, 0, 0, 0})).status, 0);
    EXPECT_EQ(device->configuration(), 2);
    Completion after = run(Urb::bulkIn(8, 32));
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.actualLength, 32u);
}

TEST_F(DataPath, ClearHaltGoesToTheHubAsClearHalt) {
    rig.hub.keepSentMessages(true);
    // CLEAR_FEATURE (1) for an endpoint recipient (2), feature 0 being ENDPOINT_HALT, with wIndex
    // 0x82 naming endpoint 2 IN.
    Completion c = run(Urb::controlOut({2, 1, 0, 0, 0x82, 0, 0, 0}));
    EXPECT_EQ(c.status, 0);
    auto sent = rig.hub.sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    // Type 26 and not 13: the request is recognised and translated instead of being passed on as a
    // control transfer.
    EXPECT_EQ(sent[0].type(), 26);
    EXPECT_EQ(hubsim::getLE32(&sent[0].bytes[33]), 0x82u);
}

TEST_F(DataPath, AVendorControlOutIsEchoedByTheFollowingControlIn) {
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    Completion out = run(Urb::controlOut({0x40, 0x51, 0, 0, 0, 0, 200, 0}, data));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.actualLength, 200u);
    // The length bytes 0, 1 mean 256, more than the 200 bytes stored, so the answer is short and
    // must keep its real length.
    Completion in = run(Urb::controlIn({0xC0, 0x52, 0, 0, 0, 0, 0, 1}, 256));
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.data, data);
}

TEST_F(DataPath, AHaltedEndpointStallsUntilItsHaltIsCleared) {
    // SET_FEATURE(ENDPOINT_HALT) travels as an ordinary control request; the
    // CLEAR_FEATURE that ends it travels as ClearHalt.
    EXPECT_EQ(run(Urb::controlOut({2, 3, 0, 0, 0x82, 0, 0, 0})).status, 0);
    // The halt is set on the device itself, so the stall that follows is the device's own answer.
    EXPECT_TRUE(device->halted(0x82));
    Completion stalled = run(Urb::bulkIn(2, 64));
    EXPECT_EQ(stalled.status, -EPIPE);
    EXPECT_EQ(stalled.actualLength, 0u);
    EXPECT_EQ(run(Urb::controlOut({2, 1, 0, 0, 0x82, 0, 0, 0})).status, 0);
    EXPECT_FALSE(device->halted(0x82));
    // The stalled read returned nothing, so the loopback is given 64 bytes for the next read to
    // fetch.
    EXPECT_EQ(run(Urb::bulkOut(1, std::vector<uint8_t>(64, 9))).status, 0);
    Completion in = run(Urb::bulkIn(2, 64));
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.data, std::vector<uint8_t>(64, 9));
}

TEST_F(DataPath, ARequestForAHubThatIsGoneIsAnsweredWithAnError) {
    // Closes hub connection 1 while the device stays attached, so the request cannot be passed on.
    // It must get an answer at once and leave no pending entry behind.
    rig.hub.setOpen(1, false);
    Completion c = run(Urb::bulkIn(6, 64));
    EXPECT_EQ(c.status, -ENODEV);
    EXPECT_EQ(rig.driver.pendingRequestCount(), 0u);
}

TEST_F(DataPath, ACompletionClaimingMoreThanRequestedIsClamped) {
    // An IN of 16 answered with 64 bytes stated and carried.
    Completion c;
    // Endpoint 3 holds a read until data is pushed, so the completion built here by hand is the
    // first one to arrive.
    const uint32_t seq2 = peer->submit(Urb::bulkIn(3, 16));
    ASSERT_TRUE(qvtest::waitFor([&] { return device->waitingCount() == 1; }));
    std::vector<uint8_t> payload(4 + 64, 0xAB);
    // Overwrites the first four filler bytes with the stated length. Length and data both say 64,
    // yet the kernel made room for 16.
    hubsim::putLE32(payload.data(), 64);
    rig.hub.toDriver(1, hubsim::SimMessage::make(19, payload, 21, seq2));
    ASSERT_TRUE(peer->wait(seq2, &c));
    EXPECT_EQ(c.actualLength, 16u);
    // A completion whose stated length runs past its end sends only what it carries.
    const uint32_t seq3 = peer->submit(Urb::bulkIn(3, 100));
    // Two and not one: the first read was answered by hand, behind the device's back, so the
    // device still counts it as waiting.
    ASSERT_TRUE(qvtest::waitFor([&] { return device->waitingCount() == 2; }));
    std::vector<uint8_t> shortPayload(4 + 10, 0xCD);
    hubsim::putLE32(shortPayload.data(), 100);
    rig.hub.toDriver(1, hubsim::SimMessage::make(19, shortPayload, 21, seq3));
    ASSERT_TRUE(peer->wait(seq3, &c));
    // 100 was requested and stated, but 10 bytes follow the length field, so 10 is the most that
    // can be delivered.
    EXPECT_EQ(c.actualLength, 10u);
}

TEST_F(DataPath, AMessageOfAnotherTypeWithAPendingIdLeavesTheRequestPending) {
    // With the hub silent, the request stays pending until this test answers it.
    rig.hub.setAnswering(false);
    const uint32_t seq = peer->submit(Urb::bulkIn(6, 8));
    ASSERT_TRUE(qvtest::waitFor([&] { return rig.hub.sent(18) == 1; }));
    // A relay message whose id happens to be the request's number.
    rig.hub.toDriver(1, hubsim::SimMessage::make(21, {9, 9, 9, 9}, 21, seq));
    // Then the real completion, behind it in the queue.
    std::vector<uint8_t> payload{8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    rig.hub.toDriver(1, hubsim::SimMessage::make(19, payload, 21, seq));
    Completion c;
    ASSERT_TRUE(peer->wait(seq, &c));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(DataPath, ACompletionOfAnotherKindIsAnsweredWithAnErrorOfTheRequestsLayout) {
    qvtest::LogCapture log;
    rig.hub.setAnswering(false);
    const std::vector<uint32_t> lengths(4, 192);
    struct Case {
        uint8_t type;
        std::vector<uint8_t> payload;
    };
    const std::vector<Case> cases{
        {14, std::vector<uint8_t>(16 + 8, 0)},  // control acknowledgement
        {19, {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},  // bulk acknowledgement
        {27, {0, 0, 0, 0}},                    // clear-halt acknowledgement
    };
    for (const Case& k : cases) {
        const uint32_t seq = peer->submit(Urb::isoIn(4, lengths));
        // Can hold in each round only because the previous request was answered and removed.
        ASSERT_TRUE(qvtest::waitFor([&] { return rig.driver.pendingRequestCount() == 1; }));
        rig.hub.toDriver(1, hubsim::SimMessage::make(k.type, k.payload, 21, seq));
        Completion c;
        ASSERT_TRUE(peer->wait(seq, &c)) << "type " << int{k.type};
        EXPECT_EQ(c.status, -EPROTO) << "type " << int{k.type};
        EXPECT_EQ(c.actualLength, 0u);
        // A USB/IP reply to an isochronous request is followed by its packet descriptors. The
        // error reply needs all four as well, or the reader would take the following bytes for
        // them and lose its place in the stream.
        EXPECT_EQ(c.packets.size(), 4u);
        // Checked inside the loop so that a failure stops at the case that caused it.
        ASSERT_TRUE(peer->violations().empty()) << peer->violations()[0];
    }
    // And the other way round: an isochronous acknowledgement for a bulk request.
    const uint32_t seq = peer->submit(Urb::bulkIn(6, 8));
    ASSERT_TRUE(qvtest::waitFor([&] { return rig.driver.pendingRequestCount() == 1; }));
    std::vector<uint8_t> iso(12 + 12, 0);
    rig.hub.toDriver(1, hubsim::SimMessage::make(37, iso, 21, seq));
    Completion c;
    ASSERT_TRUE(peer->wait(seq, &c));
    EXPECT_EQ(c.status, -EPROTO);
    EXPECT_TRUE(c.packets.empty());
    // One line for each of the three cases above and one for the bulk request.
    EXPECT_EQ(log.containing("answered with an error").size(), 4u);
    // The device's stream still holds together.
    rig.hub.setAnswering(true);
    EXPECT_EQ(run(Urb::bulkIn(6, 8)).actualLength, 8u);
}

TEST(TwoRootHubs, DevicesWithTheSameSequenceNumbersNeverGetEachOthersCompletions) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    // Both devices have address 5, on hub connections 1 and 2, so neither the address nor the
    // sequence number alone tells their requests apart.
    auto usb2 = rig.bind(1, makeDevice(5, 2), 1);
    auto usb3 = rig.bind(2, makeDevice(5, 3), 2);
    ASSERT_TRUE(usb2 && usb3);
    auto attachments = rig.kernel.attachments();
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_NE(attachments[0].hub, attachments[1].hub);
    for (int round = 0; round < 20; ++round) {
        // The two transfers differ in length and in content: the fill bytes run from 0x20 to 0x33
        // for one and from 0x90 to 0xA3 for the other, so a mix-up cannot go unseen.
        std::vector<uint8_t> a(3000 + round, uint8_t(0x20 + round)), b(5000 + round, uint8_t(0x90 + round));
        const uint32_t sa = usb2->submit(Urb::bulkOut(1, a));
        const uint32_t sb = usb3->submit(Urb::bulkOut(1, b));
        EXPECT_EQ(sa, sb);  // each root hub numbers on its own
        const uint32_t ia = usb2->submit(Urb::bulkIn(2, uint32_t(a.size())));
        const uint32_t ib = usb3->submit(Urb::bulkIn(2, uint32_t(b.size())));
        Completion ca, cb;
        // Waits on the second device first, against the order of submission.
        ASSERT_TRUE(usb3->wait(ib, &cb));
        ASSERT_TRUE(usb2->wait(ia, &ca));
        EXPECT_TRUE(ca.data == a);
        EXPECT_TRUE(cb.data == b);
        ASSERT_TRUE(usb2->wait(sa, &ca));
        ASSERT_TRUE(usb3->wait(sb, &cb));
    }
    // These tests do not use the fixture, so the violations are checked here by hand.
    EXPECT_TRUE(usb2->violations().empty());
    EXPECT_TRUE(usb3->violations().empty());
}

TEST(MalformedCommands, AnUnknownCommandIsSkippedAndAnOversizeOneEndsTheConnection) {
    qvtest::LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.start());
    auto peer = rig.bind(1, makeDevice(5), 1);
    ASSERT_TRUE(peer);
    std::vector<uint8_t> unknown(48, 0);
    // A USB/IP header is 48 bytes with big-endian fields, so byte 3 is the low byte of the
    // command, giving 9.
    unknown[3] = 9;
    ASSERT_TRUE(peer->sendRaw(unknown));
    Completion c;
    // A normal answer here shows that exactly the unknown header was skipped and the stream is
    // still in step.
    const uint32_t seq = peer->submit(Urb::controlIn(kGetDeviceDescriptor, 18));
    ASSERT_TRUE(peer->wait(seq, &c));
    EXPECT_EQ(c.actualLength, 18u);
    EXPECT_TRUE(log.anyContains("Unknown usbip header.base.command 9"));
    std::vector<uint8_t> huge(48, 0);
    huge[3] = 1;
    // The top byte of the length field makes it 0x7F000000, about 2 GiB. It is still positive as a
    // signed number, so a check for negative lengths alone would not catch it.
    huge[24] = 0x7F;  // transfer_buffer_length far beyond any URB
    ASSERT_TRUE(peer->sendRaw(huge));
    EXPECT_TRUE(peer->waitEnded());
    // The kernel drops a device whose connection broke: the bridge forgets
    // it and asks its hub to stop using it.
    ASSERT_TRUE(qvtest::waitFor([&] { return !rig.events.stopRequests().empty(); }));
    EXPECT_EQ(rig.events.stopRequests()[0].address, 5u);
    EXPECT_EQ(rig.driver.portOf(5, 1), -1);
}

}  // namespace
