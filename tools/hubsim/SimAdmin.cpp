#include "tools/hubsim/SimAdmin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <mbedtls/blowfish.h>

namespace hubsim {

namespace {


// p[3] is widened first, because shifting a byte of 128 or more left by 24 does not fit an int.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::string hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Setting bit 0x20 folds upper case to lower, so "4A" and "4a" both give 4 * 16 + 10 = 74. An odd
// last digit is dropped.
std::vector<uint8_t> unhex(const std::string& s) {
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(v(s[i]) * 16 + v(s[i + 1])));
    return out;
}
}  // namespace

const AdminIV kDefaultAdminIV = {0x71, 0x51, 0xa3, 0xc9, 0x6e, 0x2d, 0x84, 0xf0};

bool adminCipher(bool encipher, const std::string& password, std::vector<uint8_t>& data, const AdminIV& ivIn) {
    std::vector<unsigned char> key(password.begin(), password.end());
    if (key.size() < 8) key.resize(8, 0);
    if (key.size() > 56) return false;
    mbedtls_blowfish_context ctx;
    mbedtls_blowfish_init(&ctx);
    bool ok = mbedtls_blowfish_setkey(&ctx, key.data(), unsigned(key.size() * 8)) == 0;
    unsigned char iv[8];
    std::memcpy(iv, ivIn.data(), 8);
    size_t off = 0;
    if (ok && !data.empty())
        ok = mbedtls_blowfish_crypt_cfb64(&ctx, encipher ? MBEDTLS_BLOWFISH_ENCRYPT : MBEDTLS_BLOWFISH_DECRYPT,
                                          data.size(), &off, iv, data.data(), data.data()) == 0;
    mbedtls_blowfish_free(&ctx);
    return ok;
}

// Three little-endian 32-bit lengths come first, then the strings without separators: "ok", "f"
// and "" give the lengths 2, 1 and 0 and a record of 15 bytes.
std::vector<uint8_t> remoteExecRecord(const std::string& a, const std::string& b, const std::string& c) {
    std::vector<uint8_t> r;
    for (const std::string* s : {&a, &b, &c})
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(s->size() >> (8 * i)));
    for (const std::string* s : {&a, &b, &c}) r.insert(r.end(), s->begin(), s->end());
    return r;
}

SimAdmin::SimAdmin(std::string password, std::string dialogXml, std::string filesDir, AdminIV iv)
    : filesDir_(std::move(filesDir)), password_(std::move(password)), iv_(iv), dialogXml_(std::move(dialogXml)) {}

namespace {
bool plainFileName(const std::string& name) {
    // Refusing a leading dot rules out "." and "..", and the test below lets no slash through, so
    // the path stays inside the folder.
    if (name.empty() || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}
}  // namespace

std::vector<uint8_t>& SimAdmin::stored(const std::string& name) {
    auto it = files_.find(name);
    if (it != files_.end()) return it->second;
    // A new name gets an entry at once, so the folder is read at most once per name and later
    // changes on disk go unseen. The reference stays valid when other names are added, because map
    // elements do not move.
    std::vector<uint8_t>& f = files_[name];
    if (!filesDir_.empty() && plainFileName(name)) {
        std::ifstream in(filesDir_ + "/" + name, std::ios::binary);
        if (in) f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return f;
}

void SimAdmin::save(const std::string& name) {
    if (filesDir_.empty() || !plainFileName(name)) return;
    const std::vector<uint8_t>& f = files_[name];
    std::ofstream out(filesDir_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

std::vector<uint8_t> SimAdmin::dialogBlock() {
    MutexLock lock(mutex_);
    std::vector<uint8_t> block(dialogXml_.begin(), dialogXml_.end());
    adminCipher(true, password_, block, iv_);
    return block;
}

std::vector<uint8_t> SimAdmin::answer(const std::vector<uint8_t>& cipher) {
    MutexLock lock(mutex_);
    std::vector<uint8_t> plain = cipher;
    if (!adminCipher(false, password_, plain, iv_) || plain.size() < 12) return {};
    const uint64_t la = get32(plain.data()), lb = get32(plain.data() + 4), lc = get32(plain.data() + 8);
    if (la + lb + lc > plain.size() - 12) return {};
    const char* p = reinterpret_cast<const char*>(plain.data() + 12);
    const std::string a(p, la), b(p + la, lb), c(p + la + lb, lc);
    requests_.push_back({a, b, c});
    std::printf("admin request: \"%s\" answer to \"%s\", %zu argument bytes\n", a.c_str(), b.c_str(), c.size());
    const size_t colon = a.find(':');
    const std::string cmd = a.substr(0, colon), arg = colon == std::string::npos ? "" : a.substr(colon + 1);
    std::string first = "unknown", third;
    if (cmd == "get") {
        first = config_[arg];
    } else if (cmd == "set") {
        config_[arg] = c;
        first = "ok";
    } else if (cmd == "put") {
        const std::vector<uint8_t> bytes = unhex(c);
        std::vector<uint8_t>& f = stored(arg);
        f.insert(f.end(), bytes.begin(), bytes.end());
        save(arg);
        first = "ok";
    } else if (cmd == "size") {
        first = std::to_string(stored(arg).size());
    } else if (cmd == "chunk") {
        const std::vector<uint8_t>& f = stored(arg);
        const size_t from = std::min<size_t>(std::strtoull(c.c_str(), nullptr, 10), f.size());
        const size_t n = std::min<size_t>(1024, f.size() - from);
        first = hex(f.data() + from, n);
        third = std::to_string(from + n);
    }
    std::vector<uint8_t> out = remoteExecRecord(first, b, third);
    adminCipher(true, password_, out, iv_);
    return out;
}

void SimAdmin::setPassword(const std::vector<uint8_t>& cipher) {
    MutexLock lock(mutex_);
    std::vector<uint8_t> plain = cipher;
    if (!adminCipher(false, password_, plain, iv_)) return;
    const auto end = std::find(plain.begin(), plain.end(), 0);
    password_.assign(plain.begin(), end);
}

std::string SimAdmin::password() {
    MutexLock lock(mutex_);
    return password_;
}

std::string SimAdmin::config(const std::string& key) {
    MutexLock lock(mutex_);
    return config_[key];
}

std::vector<uint8_t> SimAdmin::file(const std::string& name) {
    MutexLock lock(mutex_);
    return stored(name);
}

std::vector<uint8_t> SimAdmin::unaskedAnswer(const std::string& function, const std::string& argument) {
    MutexLock lock(mutex_);
    std::vector<uint8_t> out = remoteExecRecord(argument, function, "");
    adminCipher(true, password_, out, iv_);
    return out;
}

// Replaces the copy in memory only, which from then on hides a file of the same name in the
// folder.
void SimAdmin::setFile(const std::string& name, std::vector<uint8_t> bytes) {
    MutexLock lock(mutex_);
    files_[name] = std::move(bytes);
}

std::vector<std::vector<std::string>> SimAdmin::requests() {
    MutexLock lock(mutex_);
    return requests_;
}

}  // namespace hubsim
