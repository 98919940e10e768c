#include "admin/host/AdminBlock.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/AdminCipher.h"
#include "core/text/Helpers.h"

namespace qv::admin {

std::vector<unsigned char> adminKey(const std::string& passwordUtf8) {
    std::vector<unsigned char> key(passwordUtf8.begin(), passwordUtf8.end());
    if (key.size() < 8) key.resize(8, 0);
    return key;
}

void wipe(std::vector<unsigned char>& bytes) {
    // The volatile pointer keeps the compiler from dropping these stores to a buffer that is about
    // to die. The clear must come last, because the loop runs to size().
    volatile unsigned char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

void wipe(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

namespace {
bool runCipher(bool encipher, const std::string& password, const unsigned char* in, size_t length,
               std::vector<unsigned char>* out, const AdminCipherIV& iv) {
    out->assign(length, 0);
    if (length == 0) return true;
    if (length > 0x7fffffffu || !in) return false;
    std::vector<unsigned char> key = adminKey(password);
    if (key.size() > static_cast<size_t>(kAdminCipherMaxKeyLength)) {
        wipe(key);
        return false;
    }
    const int n = static_cast<int>(length);
    const int k = static_cast<int>(key.size());
    const bool ok = encipher ? encryptBufferCfb(key.data(), k, in, out->data(), n, iv)
                             : decryptBufferCfb(key.data(), k, in, out->data(), n, iv);
    wipe(key);
    return ok;
}
}  // namespace

bool decipherAdmin(const std::string& pw, const unsigned char* in, size_t length, std::vector<unsigned char>* out,
                   const AdminCipherIV& iv) {
    return runCipher(false, pw, in, length, out, iv);
}

bool encipherAdmin(const std::string& pw, const unsigned char* in, size_t length, std::vector<unsigned char>* out,
                   const AdminCipherIV& iv) {
    return runCipher(true, pw, in, length, out, iv);
}

bool looksDeciphered(const unsigned char* plain, size_t length) {
    // The search stops at the first zero byte, so "xml" behind one does not count. It is
    // case-sensitive, and an empty buffer gives false.
    const unsigned char* end = std::find(plain, plain + length, 0);
    static const char needle[] = "xml";
    return std::search(plain, end, needle, needle + 3) != end;
}

namespace {
void putLength(std::vector<unsigned char>& out, size_t at, uint32_t v) {
    // Writes the low byte first whatever the host's byte order: 300 becomes 2C 01 00 00. The
    // caller must have made room for four bytes at the offset.
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t getLength(const unsigned char* p) {
    // Each byte is widened before its shift, as a top byte of 0x80 or more shifted by 24 would not
    // fit in an int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

// Three lengths, then the strings without terminators: "ab", "f" and "" give a 12-byte header and
// 3 bytes, 15 in all.
std::vector<unsigned char> buildRemoteExecRecord(const std::string& a, const std::string& b, const std::string& c) {
    std::vector<unsigned char> out(12);
    putLength(out, 0, static_cast<uint32_t>(a.size()));
    putLength(out, 4, static_cast<uint32_t>(b.size()));
    putLength(out, 8, static_cast<uint32_t>(c.size()));
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

bool parseRemoteExecRecord(const unsigned char* data, size_t length, RemoteExecRecord* out) {
    if (!data || length < 12) return false;
    const uint64_t a = getLength(data), b = getLength(data + 4), c = getLength(data + 8);
    // The sum is taken in 64 bits so that it cannot wrap: two lengths of 0x80000000 would add up
    // to 0 in 32 bits and pass. Bytes left over after the third string are ignored.
    if (a + b + c > length - 12) return false;
    const char* p = reinterpret_cast<const char*>(data + 12);
    out->first.assign(p, a);
    out->function.assign(p + a, b);
    out->third.assign(p + a + b, c);
    return true;
}

bool isPlainIdentifier(const std::string& name) {
    if (name.empty() || name.size() > 128) return false;
    auto letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; };
    if (!letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char ch) { return letter(ch) || (ch >= '0' && ch <= '9'); });
}

AnswerRead readRemoteExecAnswer(const std::string& passwordUtf8, const unsigned char* data, size_t length,
                                RemoteExecRecord* out, const AdminCipherIV& iv) {
    std::vector<unsigned char> plain;
    const bool parsed = decipherAdmin(passwordUtf8, data, length, &plain, iv) &&
                        parseRemoteExecRecord(plain.data(), plain.size(), out);
    wipe(plain);
    if (!parsed) return AnswerRead::NotARecord;
    if (out->function.empty()) return AnswerRead::NothingToCall;
    return isPlainIdentifier(out->function) ? AnswerRead::Call : AnswerRead::NotAPlainName;
}

bool decipherDialogBlock(const std::string& passwordUtf8, const unsigned char* data, size_t length,
                         std::string* xrcUtf8, const AdminCipherIV& iv) {
    std::vector<unsigned char> plain;
    const bool right = decipherAdmin(passwordUtf8, data, length, &plain, iv) && looksDeciphered(plain.data(), plain.size());
    // Strict UTF-8 only: the toolkit's own decoder lets sequences above
    // U+10FFFF through, as characters that cannot be written out again.
    const char* text = reinterpret_cast<const char*>(plain.data());
    if (right) xrcUtf8->assign(isValidUtf8(text, plain.size()) ? std::string(text, plain.size()) : std::string());
    wipe(plain);
    return right;
}

std::vector<unsigned char> decodeHexText(const std::string& hex) {
    auto value = [](char ch) { return ch >= '0' && ch <= '9' ? ch - '0' : static_cast<unsigned char>(ch) - 87; };
    std::vector<unsigned char> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(16 * value(hex[i]) + value(hex[i + 1])));
    return out;
}

std::string escapedHexText(const unsigned char* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Two backslashes, an x and two digits make five characters per byte.
    out.reserve(length * 5);
    for (size_t i = 0; i < length; ++i) {
        out += "\\\\x";
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace qv::admin
