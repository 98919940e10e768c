#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/log.h>

#include "core/crypto/AdminCipher.h"
#include "core/config/ConfigKeys.h"
#include "tests/support/FakeApplication.h"
#include "tests/support/LogCapture.h"
#include "core/sys/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Fills n bytes from a linear congruential generator whose unsigned arithmetic wraps harmlessly.
// The byte is taken from bits 16 to 23 because the low bits of such a generator repeat quickly.
// Seed 0 starts x at 1, the first step gives 1103527590, and the first byte is 0xC6. With one
// seed, a shorter pattern is a prefix of a longer one.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 16);
    }
    return b;
}

// Writes two lower-case digits per byte and keeps leading zeros, so 0x0A becomes "0a". The openssl
// arguments and the expected vectors below rely on that fixed width.
std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes encrypt(const Bytes& key, const Bytes& plain, const AdminCipherIV& iv = defaultAdminCipherIV()) {
    // The 0xEE filler makes bytes the cipher failed to write show up as a mismatch instead of
    // passing as zeros.
    Bytes out(plain.size(), 0xEE);
    EXPECT_TRUE(encryptBufferCfb(key.data(), static_cast<int>(key.size()), plain.data(), out.data(),
                                 static_cast<int>(plain.size()), iv));
    return out;
}

Bytes decrypt(const Bytes& key, const Bytes& cipher, const AdminCipherIV& iv = defaultAdminCipherIV()) {
    Bytes out(cipher.size(), 0xEE);
    EXPECT_TRUE(decryptBufferCfb(key.data(), static_cast<int>(key.size()), cipher.data(), out.data(),
                                 static_cast<int>(cipher.size()), iv));
    return out;
}

TEST(AdminCipher, RoundTripsEveryLengthWithEveryKeySize) {
    for (size_t keyLength : {4u, 8u, 13u, 16u, 56u}) {
        Bytes key = pattern(keyLength, static_cast<unsigned>(keyLength));
        for (size_t n = 0; n <= 200; ++n) {
            SCOPED_TRACE("key " + std::to_string(keyLength) + " bytes, length " + std::to_string(n));
            Bytes plain = pattern(n, static_cast<unsigned>(n));
            Bytes cipher = encrypt(key, plain);
            ASSERT_EQ(cipher.size(), n);
            // Below 8 bytes the cipher text may equal the plain text by chance, about once in 256
            // for a single byte, and at length 0 both are empty. Inequality is therefore asked
            // only from one full block on.
            if (n >= 8) {
                EXPECT_NE(cipher, plain);
            }
            EXPECT_EQ(decrypt(key, cipher), plain);
        }
    }
}

TEST(AdminCipher, EveryCallStartsTheStreamAnew) {
    Bytes key = pattern(8, 1);
    Bytes plain = pattern(200, 2);
    Bytes whole = encrypt(key, plain);
    EXPECT_EQ(encrypt(key, plain), whole);
    // In CFB a cipher byte depends only on the key, the vector and the plain text up to that
    // point. Encrypting the first n bytes must thus give the first n bytes of the whole, including
    // where n ends inside a block.
    for (size_t n = 0; n <= plain.size(); ++n) {
        Bytes part(plain.begin(), plain.begin() + static_cast<long>(n));
        ASSERT_EQ(encrypt(key, part), Bytes(whole.begin(), whole.begin() + static_cast<long>(n))) << n;
    }
    // In place, as the administration records are processed.
    Bytes buf = plain;
    ASSERT_TRUE(encryptBufferCfb(key.data(), 8, buf.data(), buf.data(), 200));
    EXPECT_EQ(buf, whole);
    // Deciphering in place is the harder direction: the cipher bytes feed the next block, so they
    // have to be kept before the plain bytes overwrite them.
    ASSERT_TRUE(decryptBufferCfb(key.data(), 8, buf.data(), buf.data(), 200));
    EXPECT_EQ(buf, plain);
}

// Runs the openssl binary over data with a 16-byte key and returns its output.
Bytes openssl(bool decipher, const Bytes& key16, const AdminCipherIV& iv, const Bytes& data) {
    qvtest::TempDir dir;
    qvtest::writeFile(dir.file("in"), std::string(data.begin(), data.end()));
    // OpenSSL 3 keeps Blowfish in the legacy provider, and naming a provider explicitly stops the
    // default one from loading by itself, so both are listed.
    std::vector<std::string> argv = {"openssl", "enc", "-bf-cfb", "-K", hex(key16), "-iv",
                                     hex(Bytes(iv.begin(), iv.end())), "-nopad", "-nosalt",
                                     "-provider", "legacy", "-provider", "default",
                                     "-in", dir.file("in"), "-out", dir.file("out")};
    // Index 2 is just behind "openssl" and "enc", which puts -d among the options of the
    // subcommand.
    if (decipher) argv.insert(argv.begin() + 2, "-d");
    int rc = platform().runProgram(argv);
    EXPECT_EQ(rc, 0) << "openssl failed";
    // A failed run gives an empty result, so the callers' comparisons fail without reading an
    // output file that may not exist.
    std::string out = rc == 0 ? qvtest::readFile(dir.file("out")) : std::string();
    return Bytes(out.begin(), out.end());
}

TEST(AdminCipher, AgreesWithOpenssl) {
    // openssl enc always keys Blowfish with 16 bytes.  The key schedule
    // repeats the key over its 72 bytes, so a 4- or 8-byte key equals the
    // 16-byte key made by repeating it; that lets the short keys the
    // administration dialog uses be checked as well.
    AdminCipherIV otherIV{};
    ASSERT_TRUE(parseAdminCipherIV("0011223344556677", &otherIV));
    Bytes plain = pattern(200, 7);
    for (size_t keyLength : {4u, 8u, 16u}) {
        for (const AdminCipherIV& iv : {defaultAdminCipherIV(), otherIV}) {
            Bytes key = pattern(keyLength, 40 + static_cast<unsigned>(keyLength));
            // A 4-byte key is appended four times, an 8-byte key twice and a 16-byte key once;
            // these lengths divide 16, so the loop ends at exactly 16 bytes.
            Bytes key16;
            while (key16.size() < 16) key16.insert(key16.end(), key.begin(), key.end());
            SCOPED_TRACE("key " + hex(key) + " iv " + hex(Bytes(iv.begin(), iv.end())));

            // One openssl run over 200 bytes serves all the shorter lengths as well, since their
            // results are prefixes of it. This saves starting a process per length.
            Bytes reference = openssl(false, key16, iv, plain);
            ASSERT_EQ(reference.size(), plain.size());
            for (size_t n = 0; n <= plain.size(); ++n) {
                Bytes part(plain.begin(), plain.begin() + static_cast<long>(n));
                ASSERT_EQ(encrypt(key, part, iv),
                          Bytes(reference.begin(), reference.begin() + static_cast<long>(n)))
                    << "length " << n;
            }
            // The other direction: openssl deciphers what we did not make.
            Bytes foreign = pattern(77, 9);
            EXPECT_EQ(decrypt(key, foreign, iv), openssl(true, key16, iv, foreign));
        }
    }
    // Short records, each run through openssl on its own.
    Bytes key16 = pattern(16, 3);
    // These lengths lie around the 8-byte block edges, where a partial last block begins or ends.
    for (size_t n : {1u, 7u, 8u, 9u, 63u}) {
        Bytes part(plain.begin(), plain.begin() + static_cast<long>(n));
        EXPECT_EQ(encrypt(key16, part), openssl(false, key16, defaultAdminCipherIV(), part)) << n;
    }
}

TEST(AdminCipher, RefusesKeysOutsideFourToFiftySixBytes) {
    Bytes plain = pattern(40, 5);
    for (int keyLength : {0, 3, 57, 100}) {
        SCOPED_TRACE(keyLength);
        // The buffer holds 100 bytes so that even the largest refused length stays within real
        // memory.
        Bytes key = pattern(100, 6);
        qvtest::LogCapture log;
        Bytes out(plain.size(), 0xEE);
        EXPECT_FALSE(encryptBufferCfb(key.data(), keyLength, plain.data(), out.data(), 40));
        EXPECT_EQ(out, Bytes(plain.size(), 0)) << "nothing of the plain text may be left";
        out.assign(plain.size(), 0xEE);
        EXPECT_FALSE(decryptBufferCfb(key.data(), keyLength, plain.data(), out.data(), 40));
        EXPECT_EQ(out, Bytes(plain.size(), 0));
        const auto errors = log.atLevel(wxLOG_Error);
        // Each of the two refused calls logs exactly one error, and the capture is new in each
        // round, so the count does not add up across key lengths.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_TRUE(errors[0].text.Contains(wxString::Format("%d bytes", keyLength))) << errors[0].text;
    }
    // The limits themselves are accepted.
    Bytes key = pattern(56, 8);
    Bytes out(40);
    EXPECT_TRUE(encryptBufferCfb(key.data(), 4, plain.data(), out.data(), 40));
    EXPECT_TRUE(encryptBufferCfb(key.data(), 56, plain.data(), out.data(), 40));
    qvtest::LogCapture log;
    EXPECT_FALSE(encryptBufferCfb(key.data(), 8, plain.data(), out.data(), -1));
    EXPECT_FALSE(encryptBufferCfb(nullptr, 8, plain.data(), out.data(), 40));
}

TEST(AdminCipher, InitialisationVectorComesFromTheSetting) {
    struct IVCase {
        const char* setting;  // nullptr: absent
        const char* expectedHex;
    };
    // A usable setting is 16 hex digits in either case, with blanks around it allowed; the other
    // rows fall back to the default.
    const IVCase cases[] = {
        {nullptr, configkeys::AdminCipherIVDefault},
        {"0001020304050607", "0001020304050607"},
        {" A0B1C2D3E4F50617 ", "a0b1c2d3e4f50617"},
        {"0001020304", configkeys::AdminCipherIVDefault},          // too short
        {"000102030405060708", configkeys::AdminCipherIVDefault},  // too long
        {"00010203040506zz", configkeys::AdminCipherIVDefault},
        {"", configkeys::AdminCipherIVDefault},
    };
    for (const IVCase& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(absent)");
        qvtest::FakeApplication app;
        // For the absent case nothing is written, which keeps a missing entry distinct from one
        // that is present but unusable.
        if (c.setting) app.configWriteString(configkeys::AdminCipherIV, c.setting);
        wxLogNull quiet;
        AdminCipherIV iv = adminCipherIVFromConfig(app);
        // The comparison is textual and hex() writes lower case, so the default constant must be
        // spelled in lower case too.
        EXPECT_EQ(hex(Bytes(iv.begin(), iv.end())), c.expectedHex);
    }
    // A different vector gives a different stream.
    AdminCipherIV other{};
    ASSERT_TRUE(parseAdminCipherIV("0001020304050607", &other));
    Bytes key = pattern(8, 1), plain = pattern(16, 2);
    EXPECT_NE(encrypt(key, plain, other), encrypt(key, plain));
    EXPECT_EQ(decrypt(key, encrypt(key, plain, other), other), plain);
}

}  // namespace
