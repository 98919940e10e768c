/*
 * Turns a password into a marked Base64 text and back, using AES-256-GCM. Both protect and reveal
 * go through loadKey first, which fetches the 32-byte key from its file and keeps it in key_ for
 * later calls. Only protect lets it create that file. The two directions share one binary layout,
 * so a change to the sizes or the order in one needs the same change in the other.
 */
#include "core/PasswordProtector.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <mbedtls/gcm.h>
#include <wx/base64.h>
#include <wx/log.h>

#include "core/ErrnoText.h"
#include "core/UniqueFd.h"

namespace {

// The nonce fills bytes 0 to 11 of a blob and the tag bytes 12 to 27, so the cipher text starts at
// 28. Items already saved depend on both sizes.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

bool randomBytes(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool readExact(int fd, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        // A read of 0 is the end of the file, so a key file shorter than 32 bytes fails here
        // instead of giving a partly filled key.
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeExact(int fd, const uint8_t* in, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::write(fd, in + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

// A file that opens but fails the checks is not replaced, even with create set: a new key would
// make the items saved under the old one unreadable.
bool PasswordProtector::loadKey(bool create) {
    if (haveKey_) return true;
    if (keyFile_.empty()) return false;
    const std::string path(keyFile_.fn_str());
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
        struct stat st {};
        // The checks look at the open descriptor, so they describe the same file the key is read
        // from. Mode 0600 passes the 077 mask; 0640 leaves 040 and is refused.
        const bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                        (st.st_mode & 077) == 0 && readExact(fd.get(), key_.data(), key_.size());
        fd.reset();
        if (!ok) wxLogError("The password key file %s is not usable; saved passwords cannot be read", keyFile_);
        haveKey_ = ok;
        return ok;
    }
    if (!create) return false;
    std::array<uint8_t, 32> fresh{};
    if (!randomBytes(fresh.data(), fresh.size())) return false;
    // O_EXCL fails when the name exists, so a key file that merely could not be opened above is
    // not overwritten.
    fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        wxLogError("The password key file %s cannot be created (%s); the password is not saved", keyFile_,
                   errnoText(errno));
        return false;
    }
    // The key is accepted only after fsync succeeds; otherwise a crash could lose the key while
    // passwords enciphered under it stay saved.
    const bool ok = writeExact(fd.get(), fresh.data(), fresh.size()) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!ok) {
        ::unlink(path.c_str());
        return false;
    }
    key_ = fresh;
    haveKey_ = true;
    return true;
}

bool PasswordProtector::isProtected(const wxString& item) { return item.StartsWith(Marker); }

wxString PasswordProtector::protect(const wxString& password) {
    if (!loadKey(true)) return wxString();
    const wxScopedCharBuffer clear = password.utf8_str();
    const size_t n = clear.length();
    // An 8-byte password gives 12 + 16 + 8 = 36 bytes, which Base64 turns into 48 characters.
    std::vector<uint8_t> blob(kNonceSize + kTagSize + n);
    // GCM must not see the same nonce twice under one key, so each call draws a new one.
    if (!randomBytes(blob.data(), kNonceSize)) return wxString();
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    int rc = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key_.data(), 256);
    if (rc == 0)
        rc = mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, n, blob.data(), kNonceSize, nullptr, 0,
                                       reinterpret_cast<const unsigned char*>(clear.data()),
                                       blob.data() + kNonceSize + kTagSize, kTagSize, blob.data() + kNonceSize);
    mbedtls_gcm_free(&gcm);
    if (rc != 0) return wxString();
    return wxString(Marker) + wxBase64Encode(blob.data(), blob.size());
}

bool PasswordProtector::reveal(const wxString& item, wxString* password) {
    if (!isProtected(item)) {
        *password = item;
        return true;
    }
    if (!loadKey(false)) return false;
    const wxMemoryBuffer raw = wxBase64Decode(item.Mid(wxStrlen(Marker)));
    // Keeps the subtraction below from wrapping. Exactly 28 bytes is valid: n is 0, the form of an
    // empty password.
    if (raw.GetDataLen() < kNonceSize + kTagSize) return false;
    const auto* blob = static_cast<const uint8_t*>(raw.GetData());
    const size_t n = raw.GetDataLen() - kNonceSize - kTagSize;
    std::vector<uint8_t> clear(n + 1, 0);
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    int rc = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key_.data(), 256);
    if (rc == 0)
        rc = mbedtls_gcm_auth_decrypt(&gcm, n, blob, kNonceSize, nullptr, 0, blob + kNonceSize, kTagSize,
                                      blob + kNonceSize + kTagSize, clear.data());
    mbedtls_gcm_free(&gcm);
    // A wrong key or a changed byte fails the tag check, and *password stays as it was.
    if (rc != 0) return false;
    *password = wxString::FromUTF8(reinterpret_cast<const char*>(clear.data()), n);
    return true;
}
