/*
 * Encrypts saved passwords with AES-256-GCM under a key kept in a file of its own, and decrypts
 * them again. protect and reveal both go through loadKey, which reads and checks the key file once
 * and then keeps the key in memory. Only protect may create a missing key file. An encrypted item
 * is Marker followed by base64 text, and reveal hands back items without Marker as they are.
 */
#include "core/device/PasswordProtector.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>
#include <wx/base64.h>
#include <wx/log.h>

#include "core/sys/ErrnoText.h"
#include "core/sys/UniqueFd.h"

namespace {

// Both sizes are part of the stored format: changing one makes items already saved unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// getrandom may be interrupted or return fewer bytes than asked, so it is called until n bytes are
// there.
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

// End of file before n bytes counts as failure, so a short file never yields a partly filled key.
bool readExact(int fd, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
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

// Logs a reason once while it stays the same, as loadKey is tried again for each item. A
// successful load clears it.
void PasswordProtector::refuse(const wxString& why) {
    if (why == refusedFor_) return;
    refusedFor_ = why;
    wxLogError("The password key file %s cannot be used: %s; saved passwords stay in the configuration as they are, "
               "and new ones are not saved",
               keyFile_, why);
}

bool PasswordProtector::loadKey(bool create) {
    if (haveKey_) return true;
    if (keyFile_.empty()) return false;
    const std::string path(keyFile_.fn_str());
    // O_NOFOLLOW makes open fail with ELOOP when the file itself is a link. O_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        // A missing file is no error to log when create is false; the call just fails.
        if (error == ENOENT) return create && createKey(path);
        refuse(error == ELOOP ? wxString("it is a symbolic link") : errnoText(error));
        return false;
    }
    // The checks use the open descriptor, not the path, so they describe the very file the key is
    // read from even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        refuse(errnoText(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        refuse("it is not a regular file");
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        refuse(wxString::Format("it belongs to user %u, not to user %u", static_cast<unsigned>(st.st_uid),
                                static_cast<unsigned>(::geteuid())));
        return false;
    }
    // Tests all group and other bits: 0640 leaves 040 and is refused, 0600 and 0400 leave 0.
    if ((st.st_mode & 077) != 0) {
        refuse(wxString::Format("its mode %04o lets others read it (it must be 0600)",
                                static_cast<unsigned>(st.st_mode & 07777)));
        return false;
    }
    std::array<uint8_t, 32> key{};
    // The size must match exactly; a key followed by a newline has 33 bytes and is refused.
    if (st.st_size != static_cast<off_t>(key.size()) || !readExact(fd.get(), key.data(), key.size())) {
        refuse(wxString::Format("it does not hold a key of %u bytes", static_cast<unsigned>(key.size())));
        return false;
    }
    key_ = key;
    mbedtls_platform_zeroize(key.data(), key.size());
    haveKey_ = true;
    refusedFor_.clear();
    return true;
}

bool PasswordProtector::createKey(const std::string& path) {
    std::array<uint8_t, 32> fresh{};
    if (!randomBytes(fresh.data(), fresh.size())) {
        refuse("no random bytes for a new key");
        return false;
    }
    // O_EXCL refuses a file that has appeared since loadKey looked. Overwriting it would lose a
    // key that other items may already depend on.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        refuse("it cannot be created (" + errnoText(errno) + ")");
        return false;
    }
    // The key must be on disk before it encrypts anything: an item whose key was lost in a crash
    // could not be read again. A half-written file is removed, since loadKey would refuse it by
    // its size from then on.
    const bool ok = writeExact(fd.get(), fresh.data(), fresh.size()) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!ok) {
        ::unlink(path.c_str());
        refuse("the new key cannot be written");
        return false;
    }
    key_ = fresh;
    mbedtls_platform_zeroize(fresh.data(), fresh.size());
    haveKey_ = true;
    refusedFor_.clear();
    return true;
}

bool PasswordProtector::isProtected(const wxString& item) { return item.StartsWith(Marker); }

// An empty result means failure. Even a password of no bytes gives a blob of 28, so success is
// never empty.
wxString PasswordProtector::protect(const wxString& password) {
    if (!loadKey(true)) return wxString();
    const wxScopedCharBuffer clear = password.utf8_str();
    const size_t n = clear.length();
    // Layout: nonce, tag, encrypted bytes. A password of 6 bytes takes 34: nonce at 0 to 11, tag
    // at 12 to 27, text from 28.
    std::vector<uint8_t> blob(kNonceSize + kTagSize + n);
    // Each item needs a fresh nonce, as GCM loses its protection when one repeats under the same
    // key.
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

// On false, *password is left untouched.
bool PasswordProtector::reveal(const wxString& item, wxString* password) {
    if (!isProtected(item)) {
        *password = item;
        return true;
    }
    // A newly made key could not decrypt an existing item, so none is created here.
    if (!loadKey(false)) return false;
    const wxMemoryBuffer raw = wxBase64Decode(item.Mid(wxStrlen(Marker)));
    // Without this test the subtraction below would wrap around for short input. Text that is not
    // valid base64 decodes to nothing and also ends here.
    if (raw.GetDataLen() < kNonceSize + kTagSize) return false;
    const auto* blob = static_cast<const uint8_t*>(raw.GetData());
    const size_t n = raw.GetDataLen() - kNonceSize - kTagSize;
    // The extra byte keeps the buffer non-empty when n is 0.
    std::vector<uint8_t> clear(n + 1, 0);
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    int rc = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key_.data(), 256);
    if (rc == 0)
        rc = mbedtls_gcm_auth_decrypt(&gcm, n, blob, kNonceSize, nullptr, 0, blob + kNonceSize, kTagSize,
                                      blob + kNonceSize + kTagSize, clear.data());
    mbedtls_gcm_free(&gcm);
    // A wrong key or an altered item fails the tag check, and nothing of the decrypted bytes is
    // handed out.
    if (rc != 0) return false;
    *password = wxString::FromUTF8(reinterpret_cast<const char*>(clear.data()), n);
    return true;
}
