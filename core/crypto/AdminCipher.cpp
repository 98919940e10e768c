#include "core/crypto/AdminCipher.h"

#include <cstring>

#include <mbedtls/blowfish.h>
#include <mbedtls/platform_util.h>
#include <wx/log.h>

#include "core/config/Configuration.h"
#include "core/config/ConfigKeys.h"

namespace {

int hexDigit(wxUniChar c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
    return -1;
}

bool runCfb(int mode, const unsigned char* key, int keyLength, const unsigned char* input,
            unsigned char* output, int length, const AdminCipherIV& iv) {
    const char* direction = mode == MBEDTLS_BLOWFISH_ENCRYPT ? "encipher" : "decipher";
    if (length < 0 || (length > 0 && (input == nullptr || output == nullptr))) {
        wxLogError("Administration cipher: cannot %s %d bytes", direction, length);
        return false;
    }
    auto refuse = [&] {
        if (length > 0) std::memset(output, 0, static_cast<size_t>(length));
        return false;
    };
    if (key == nullptr || keyLength < kAdminCipherMinKeyLength ||
        keyLength > kAdminCipherMaxKeyLength) {
        wxLogError("Administration cipher: a key of %d bytes is refused (%d to %d bytes are allowed)",
                   keyLength, kAdminCipherMinKeyLength, kAdminCipherMaxKeyLength);
        return refuse();
    }

    mbedtls_blowfish_context ctx;
    mbedtls_blowfish_init(&ctx);
    bool ok = mbedtls_blowfish_setkey(&ctx, key, static_cast<unsigned int>(keyLength) * 8) == 0;
    if (!ok) {
        wxLogError("Administration cipher: the key could not be set up");
    } else {
        unsigned char ivCopy[8];
        std::memcpy(ivCopy, iv.data(), sizeof ivCopy);
        size_t ivOffset = 0;
        ok = mbedtls_blowfish_crypt_cfb64(&ctx, mode, static_cast<size_t>(length), &ivOffset,
                                          ivCopy, input, output) == 0;
        mbedtls_platform_zeroize(ivCopy, sizeof ivCopy);
        if (!ok) wxLogError("Administration cipher: cannot %s %d bytes", direction, length);
    }
    mbedtls_blowfish_free(&ctx);
    return ok ? true : refuse();
}

}  // namespace

const AdminCipherIV& defaultAdminCipherIV() {
    static const AdminCipherIV iv = [] {
        AdminCipherIV v{};
        parseAdminCipherIV(configkeys::AdminCipherIVDefault, &v);
        return v;
    }();
    return iv;
}

bool parseAdminCipherIV(const wxString& hex, AdminCipherIV* iv) {
    wxString t = hex;
    t.Trim(true).Trim(false);
    if (t.length() != 2 * iv->size()) return false;
    AdminCipherIV v{};
    for (size_t i = 0; i < v.size(); ++i) {
        int hi = hexDigit(t[2 * i]);
        int lo = hexDigit(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        v[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    *iv = v;
    return true;
}

AdminCipherIV adminCipherIVFromConfig(Configuration& config) {
    wxString text;
    if (!config.configReadString(configkeys::AdminCipherIV, &text)) return defaultAdminCipherIV();
    AdminCipherIV iv{};
    if (!parseAdminCipherIV(text, &iv)) {
        wxLogWarning("%s is not 16 hexadecimal digits; the built-in value is used",
                     configkeys::AdminCipherIV);
        return defaultAdminCipherIV();
    }
    return iv;
}

bool encryptBufferCfb(const unsigned char* key, int keyLength, const unsigned char* input,
                      unsigned char* output, int length, const AdminCipherIV& iv) {
    return runCfb(MBEDTLS_BLOWFISH_ENCRYPT, key, keyLength, input, output, length, iv);
}

bool decryptBufferCfb(const unsigned char* key, int keyLength, const unsigned char* input,
                      unsigned char* output, int length, const AdminCipherIV& iv) {
    return runCfb(MBEDTLS_BLOWFISH_DECRYPT, key, keyLength, input, output, length, iv);
}
