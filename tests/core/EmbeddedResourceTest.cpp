#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/text/EmbeddedResource.h"
#include "tests/support/TestSupport.h"

namespace {

struct Picture {
    const char* name;
    std::uint32_t size;  // width and height
};

// Both the format test and the source-file test loop over this table, so a picture missing here is
// checked by neither. One size serves for width and height, since the pictures are square.
const Picture kPictures[] = {
    {"usb.png", 128},           {"usb_vert1.png", 128},         {"usb_vert2.png", 128},
    {"usb_vert3.png", 128},     {"bullet_red.png", 16},         {"bullet_orange.png", 16},
    {"bullet_green.png", 16},   {"lock_yellow.png", 16},        {"star.png", 16},
    {"webcam.png", 16},         {"iphone.png", 16},             {"mass_storage.png", 16},
    {"printer.png", 16},        {"bluetooth.png", 16},          {"keyboard.png", 16},
    {"mouse.png", 16},          {"connect.png", 16},            {"audio.png", 16},
    {"monitor_link.png", 16},   {"smartcard.png", 16},          {"sign-error-icon.png", 24},
    {"sign-warning-icon.png", 24}, {"sign-info-icon.png", 24},
};

const char* const kTexts[] = {"UserInterface.xrc", "language.txt", "license.txt"};

// Each byte goes through uint8_t first, because a signed char such as 0x89 would otherwise widen
// to 0xFFFFFF89 and spoil the higher bits. The bytes 00 00 00 0D give 13. There is no range check:
// the caller must make sure that at + 4 lies within the data.
std::uint32_t readBigEndian32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// The bitwise CRC-32 that PNG uses: reflected polynomial, a start value of all ones and a final
// inversion. The caller guarantees the range.
std::uint32_t crc32(const std::string& bytes, std::size_t at, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = at; i < at + length; ++i) {
        crc ^= std::uint8_t(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Walks the PNG chunk list: every chunk inside the data with a correct CRC,
// IHDR first, at least one IDAT, IEND last.  Returns an empty text when it
// holds, else what is wrong.
std::string pngStructureProblem(const std::string& png) {
    // The walk starts behind the eight-byte signature, which the calling test compares itself.
    std::size_t at = 8;
    bool first = true;
    bool sawData = false;
    // A chunk takes at least 12 bytes: length, type and CRC of four each. IHDR at 8 with 13 data
    // bytes ends at 8 + 12 + 13 = 33, where the next chunk starts.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = readBigEndian32(png, at);
        // Must come before the CRC test, which indexes up to the end of the chunk without checks
        // of its own.
        if (at + 12 + std::size_t(length) > png.size())
            return "chunk runs past the end";
        const std::string type = png.substr(at + 4, 4);
        // The CRC covers type and data but not the length field, hence the start at at + 4 and the
        // extra 4 bytes.
        if (crc32(png, at + 4, 4 + length) != readBigEndian32(png, at + 8 + length))
            return "bad CRC in " + type;
        if (first && type != "IHDR")
            return "first chunk is " + type;
        first = false;
        sawData = sawData || type == "IDAT";
        at += 12 + length;
        if (type == "IEND")
            return at == png.size() ? (sawData ? "" : "no IDAT") : "data after IEND";
    }
    return "no IEND";
}

}  // namespace

TEST(EmbeddedResource, EveryPictureIsAPngOfItsSize) {
    for (const Picture& picture : kPictures) {
        SCOPED_TRACE(picture.name);
        const std::string png = embeddedResourceBytes(getEmbeddedResource(picture.name));
        // The signature (8) and the IHDR chunk (25) make 33 bytes, so the fixed offsets read
        // below, up to 25, lie inside the data. An unknown name gives an empty text and stops
        // here.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(readBigEndian32(png, 8), 13u);
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(readBigEndian32(png, 16), picture.size);
        EXPECT_EQ(readBigEndian32(png, 20), picture.size);
        EXPECT_EQ(std::uint8_t(png[24]), 8u);  // bit depth
        EXPECT_EQ(std::uint8_t(png[25]), 6u);  // RGBA
        EXPECT_EQ(pngStructureProblem(png), "");
    }
}

// Each built-in file is exactly the file of the source tree: pictures byte for
// byte through the one-character-per-byte form, texts through UTF-8.
TEST(EmbeddedResource, MatchesTheSourceFiles) {
    const std::string dir = qvtest::sourceDir() + "/resources/";
    for (const Picture& picture : kPictures) {
        SCOPED_TRACE(picture.name);
        const wxString resource = getEmbeddedResource(picture.name);
        const std::string onDisk = qvtest::readFile(dir + picture.name);
        // Holds only in the one-character-per-byte form; decoding a picture as UTF-8 would change
        // the length.
        EXPECT_EQ(resource.length(), onDisk.size());
        // Compared inside EXPECT_TRUE so that a failure does not print the binary contents.
        EXPECT_TRUE(embeddedResourceBytes(resource) == onDisk);
    }
    for (const char* name : kTexts) {
        SCOPED_TRACE(name);
        const wxString resource = getEmbeddedResource(name);
        ASSERT_FALSE(resource.empty());
        // The buffer is kept in a variable because data() points into it, and its length is passed
        // along so that the copy does not depend on a terminator.
        const wxScopedCharBuffer utf8 = resource.utf8_str();
        EXPECT_TRUE(std::string(utf8.data(), utf8.length()) == qvtest::readFile(dir + name));
    }
}

TEST(EmbeddedResource, TextFormsAreAsStored) {
    const wxString table = getEmbeddedResource("language.txt");
    EXPECT_TRUE(table.StartsWith("EN-US\n"));  // no byte-order mark
    EXPECT_EQ(table.Find('\r'), wxNOT_FOUND);
    EXPECT_TRUE(table.EndsWith("\n"));
    EXPECT_FALSE(table.EndsWith("\n\n"));
    // Decoded as UTF-8: the Chinese section reads as Chinese characters.
    EXPECT_NE(table.Find(wxString::FromUTF8("\xE9\x9B\x86\xE7\xBA\xBF\xE5\x99\xA8")), wxNOT_FOUND);  // 集线器

    const wxString layout = getEmbeddedResource("UserInterface.xrc");
    EXPECT_TRUE(layout.StartsWith("<?xml"));
    EXPECT_NE(layout.Find("\r\n"), wxNOT_FOUND);
    EXPECT_EQ(layout.Freq('\n'), layout.Freq('\r'));  // every line ends in CR LF

    const wxString licence = getEmbeddedResource("license.txt");
    for (const char* library : {"wxWidgets", "mbed TLS", "LZ4", "TinyXML-2", "Boost", "interpreter"})
        EXPECT_NE(licence.Find(library), wxNOT_FOUND) << library;
}

// The lookup neither folds case, trims blanks, strips a directory nor adds an extension.
TEST(EmbeddedResource, OtherNamesGiveTheEmptyText) {
    for (const char* name : {"", "USB.png", "usb.PNG", "usb", "usb.png ", " usb.png", "Language.txt",
                             "language", "resources/usb.png", "userinterface.xrc", "missing.png"}) {
        EXPECT_TRUE(getEmbeddedResource(wxString::FromUTF8(name)).empty()) << '"' << name << '"';
    }
    // A lookup that dropped the last character while converting the name would wrongly find
    // usb.png.
    EXPECT_TRUE(getEmbeddedResource(wxString(L"usb.png\u00e9")).empty());
    // The counter-check: without it, a lookup that finds nothing at all would pass.
    EXPECT_FALSE(getEmbeddedResource("usb.png").empty());
}

// U+00FF is the last character that fits a byte and stays 0xFF; U+0100 is the first that does not
// and becomes "?".
TEST(EmbeddedResource, NarrowingReplacesCharactersAboveLatin1) {
    EXPECT_EQ(embeddedResourceBytes(wxString(L"A\u00ff\u0100")), std::string("A\xff?"));
    EXPECT_EQ(embeddedResourceBytes(wxString()), "");
}
