/*
 * Pins down the bytes of the hub's message and frame headers, which are little-endian, and the
 * bounds checks of the field helpers in hubwire. Most tests write known values into a small
 * buffer, compare the bytes and read them back. Others offer a buffer that is too short, or an
 * offset or size that would wrap, and expect a refusal that leaves the output as it was. Messages
 * from newHubMessage are zero-filled and have to go back through freeHubMessage.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hub/FrameHeader.h"
#include "hub/MessageHeader.h"

// The values are chosen so that a swapped byte or a misplaced field shows up in the comparison.
// The offsets are type 0, timeout 1, reserved 5, requestId 17, argument 25 and payloadLength 29,
// which makes 33 bytes.
TEST(MessageHeader, WritesAndReadsTheLayoutByteForByte) {
    MessageHeader h;
    h.type = toByte(HubMessageType::CtrlTransfer);
    h.transferTimeout = 3000;
    for (int i = 0; i < 12; ++i) h.reserved[i] = static_cast<uint8_t>(0xE0 + i);
    h.requestId = 0x0102030405060708ull;
    h.argument = 0xA1B2C3D4;
    h.payloadLength = 0x00112233;
    uint8_t buf[MessageHeader::Size + 1];
    // The buffer has one byte more than the header needs; the 0x55 in it must survive the write.
    std::memset(buf, 0x55, sizeof buf);
    ASSERT_TRUE(h.write(buf, MessageHeader::Size));
    const uint8_t expected[MessageHeader::Size] = {
        13,                                              // type
        0xB8, 0x0B, 0x00, 0x00,                          // 3000
        0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB,
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // requestId
        0xD4, 0xC3, 0xB2, 0xA1,                          // argument
        0x33, 0x22, 0x11, 0x00};                         // payloadLength
    EXPECT_EQ(0, std::memcmp(buf, expected, sizeof expected));
    EXPECT_EQ(buf[MessageHeader::Size], 0x55) << "wrote past the header";

    MessageHeader back;
    ASSERT_TRUE(MessageHeader::read(buf, MessageHeader::Size, &back));
    EXPECT_EQ(back.type, h.type);
    EXPECT_EQ(back.transferTimeout, 3000u);
    EXPECT_EQ(0, std::memcmp(back.reserved, h.reserved, 12));
    EXPECT_EQ(back.requestId, h.requestId);
    EXPECT_EQ(back.argument, h.argument);
    EXPECT_EQ(back.payloadLength, h.payloadLength);
    // messageSize counts the header too: 33 + 1122867 = 1122900.
    EXPECT_EQ(back.messageSize(), 33u + 0x00112233u);
}

TEST(MessageHeader, RefusesBuffersShorterThanAHeader) {
    // One byte short of the 33 that a header takes.
    uint8_t buf[32] = {};
    MessageHeader h;
    h.type = 99;
    EXPECT_FALSE(MessageHeader::read(buf, sizeof buf, &h));
    EXPECT_EQ(h.type, 99) << "left untouched";
    EXPECT_FALSE(h.write(buf, sizeof buf));
    // The length of 100 would be enough, so the null pointer itself has to be caught.
    EXPECT_FALSE(MessageHeader::read(nullptr, 100, &h));
}

TEST(MessageHeader, SizeIsComputedWithoutWrapping) {
    MessageHeader h;
    h.payloadLength = 0xFFFFFFFF;
    // The sum is 4294967328; in 32 bits it would wrap to 32, less than the header alone.
    EXPECT_EQ(h.messageSize(), 0xFFFFFFFFull + 33);
}

TEST(MessageHeader, NewMessageLongerThanTheAddressSpaceIsRefused) {
    // 33 bytes of header plus a payload of almost 4 GiB do not fit a 32-bit
    // size; the allocation must fail rather than come out short.
    if (sizeof(size_t) >= 8) GTEST_SKIP() << "only a 32-bit size can overflow here";
    // Adding 33 to this length in 32 bits wraps to 17.
    EXPECT_EQ(newHubMessage(HubMessageType::GetTimeAck, 0xFFFFFFF0u), nullptr);
    // The smallest payload that overflows: with the header it is exactly 2^32, which wraps to 0.
    EXPECT_EQ(newHubMessage(HubMessageType::GetTimeAck, 0xFFFFFFFFu - 32u), nullptr);
}

TEST(MessageHeader, NewMessageIsZeroFilledWithTypeAndLength) {
    uint8_t* m = newHubMessage(HubMessageType::GetTimeAck, 4);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(hubMessageType(m), 15);
    EXPECT_EQ(hubMessagePayloadLength(m), 4u);
    EXPECT_EQ(hubMessageSize(m), 37u);
    for (int i = 1; i < 37; ++i) {
        // Bytes 29 to 32 hold the payload length and are skipped, as is the type in byte 0. The
        // rest, including the four payload bytes from 33 on, must be zero.
        if (i < 29 || i > 32) {
            EXPECT_EQ(m[i], 0) << "byte " << i;
        }
    }
    freeHubMessage(m);
}

TEST(HubWire, FieldAccessStaysInsideTheBuffer) {
    uint8_t buf[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint32_t v32 = 0xDEAD;
    uint64_t v64 = 0xDEAD;
    uint16_t v16 = 0xDEAD;
    uint8_t v8 = 0xDE;
    // Offset 6 is the last that leaves room for four bytes in a buffer of ten. Each type is tried
    // at its last valid offset or one beyond it, and a refused read keeps the old value.
    EXPECT_TRUE(hubwire::getU32(buf, sizeof buf, 6, &v32));
    EXPECT_EQ(v32, 0x0A090807u);
    EXPECT_FALSE(hubwire::getU32(buf, sizeof buf, 7, &v32));
    EXPECT_EQ(v32, 0x0A090807u);
    EXPECT_TRUE(hubwire::getU64(buf, sizeof buf, 2, &v64));
    EXPECT_FALSE(hubwire::getU64(buf, sizeof buf, 3, &v64));
    EXPECT_TRUE(hubwire::getU16(buf, sizeof buf, 8, &v16));
    EXPECT_EQ(v16, 0x0A09);
    EXPECT_FALSE(hubwire::getU8(buf, sizeof buf, 10, &v8));
    // Offsets near the top of the address range must not wrap around.
    EXPECT_FALSE(hubwire::getU32(buf, sizeof buf, SIZE_MAX - 1, &v32));
    // SIZE_MAX - 2 plus four bytes wraps to 1, which a comparison of the sum with the buffer size
    // would accept.
    EXPECT_FALSE(hubwire::putU32(buf, sizeof buf, SIZE_MAX - 2, 1));
    EXPECT_TRUE(hubwire::putU16(buf, sizeof buf, 0, 0xBEEF));
    EXPECT_EQ(buf[0], 0xEF);
    EXPECT_EQ(buf[1], 0xBE);
}

TEST(HubWire, TextFieldsEndAtZeroFieldEndOrBufferEnd) {
    const uint8_t buf[] = {'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'};
    EXPECT_EQ(hubwire::getText(buf, sizeof buf, 0, 8), "ab");
    EXPECT_EQ(hubwire::getText(buf, sizeof buf, 3, 2), "cd");        // filled to the field's end
    EXPECT_EQ(hubwire::getText(buf, sizeof buf, 3, 100), "cdefg");   // cut at the buffer's end
    EXPECT_EQ(hubwire::getText(buf, sizeof buf, 8, 4), "");          // field beyond the buffer
    EXPECT_EQ(hubwire::getText(buf, sizeof buf, 100, 4), "");
}

TEST(HubWire, TextIsCutWholeAtACharacterBoundary) {
    uint8_t field[8];
    // The 0x77 filling reveals both a write beyond the field and padding that was left out.
    std::memset(field, 0x77, sizeof field);
    // "aé€" = 61 C3A9 E282AC: six bytes; with a terminator only five fit.
    ASSERT_TRUE(hubwire::putText(field, sizeof field, 0, 6, "a\xC3\xA9\xE2\x82\xAC", true));
    EXPECT_EQ(hubwire::getText(field, sizeof field, 0, 6), "a\xC3\xA9");
    // The third character needs three bytes and only two are left before the terminator, so it is
    // dropped whole and the rest of the field is zeroed.
    EXPECT_EQ(field[3], 0);
    EXPECT_EQ(field[5], 0);
    EXPECT_EQ(field[6], 0x77) << "wrote past the field";
    // Without a terminator all six bytes are used, and reading then stops at the field's width
    // instead of at a zero.
    ASSERT_TRUE(hubwire::putText(field, sizeof field, 0, 6, "a\xC3\xA9\xE2\x82\xAC", false));
    EXPECT_EQ(hubwire::getText(field, sizeof field, 0, 6), "a\xC3\xA9\xE2\x82\xAC");
    // A field of six at offset 4 would end at 10 in a buffer of 8. It is refused although "x"
    // itself would fit.
    EXPECT_FALSE(hubwire::putText(field, sizeof field, 4, 6, "x", true));
}

TEST(FrameHeader, LittleEndianWordsAndLimits) {
    FrameHeader f;
    f.compressedSize = 0x11223344;
    f.uncompressedSize = 0x900000;
    uint8_t buf[8];
    ASSERT_TRUE(f.write(buf, sizeof buf));
    // The compressed size comes first, then the uncompressed size.
    const uint8_t expected[8] = {0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x90, 0x00};
    EXPECT_EQ(0, std::memcmp(buf, expected, 8));
    FrameHeader back;
    ASSERT_TRUE(FrameHeader::read(buf, 8, &back));
    EXPECT_EQ(back.compressedSize, 0x11223344u);
    EXPECT_FALSE(back.withinLimits());
    back.compressedSize = 0x900000;
    // The limit of 0x900000 is inclusive.
    EXPECT_TRUE(back.withinLimits());
    EXPECT_EQ(back.bodyLength(), 0x900000u);
    // With the compressed size at zero, only the other size can be what exceeds the limit, here by
    // one.
    back.compressedSize = 0;
    back.uncompressedSize = 0x900001;
    EXPECT_FALSE(back.withinLimits());
}

TEST(HubMessageType, NamesTheNumbersInUse) {
    EXPECT_STREQ(hubMessageTypeName(1), "ServerHello");
    EXPECT_STREQ(hubMessageTypeName(77), "IsoTransfer2");
    EXPECT_STREQ(hubMessageTypeName(38), "ConnectionClosed");
    // An unassigned number gives a null pointer, not a placeholder text, so a caller must check
    // before printing it.
    EXPECT_EQ(hubMessageTypeName(2), nullptr);
    EXPECT_EQ(hubMessageTypeName(255), nullptr);
}
