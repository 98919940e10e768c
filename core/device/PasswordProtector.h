// Protects device passwords kept in the configuration: a password is
// enciphered with AES-256-GCM under a random key that lives in a file of
// its own (created with mode 0600, never the configuration file), and
// written as "qvp1:" followed by Base64 of nonce, tag and cipher text: a
// text without ",", so the saved-password list can hold it.
//
// A key file that exists but may not be trusted (not a regular file of its
// own, a link, owned by another user, readable by others, not a whole key)
// is never used and never replaced: nothing is protected or read back with
// it, and the log says why once (again only when the reason changes).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <wx/string.h>

class PasswordProtector {
public:
    static constexpr const char* Marker = "qvp1:";

    // keyFile: where the key is read from, or created on first protect.
    explicit PasswordProtector(const wxString& keyFile) : keyFile_(keyFile) {}

    // The protected form; empty when no key can be had.
    wxString protect(const wxString& password);
    // True when the text is in the protected form.
    static bool isProtected(const wxString& item);
    // The password of a protected item, or a clear item as it is.  False
    // when a protected item cannot be read back (wrong key, damage).
    bool reveal(const wxString& item, wxString* password);

private:
    bool loadKey(bool create);
    bool createKey(const std::string& path);
    // Logs why the key cannot be had, unless that was the last reason logged.
    void refuse(const wxString& why);

    wxString keyFile_;
    wxString refusedFor_;  // the reason logged last; empty once a key is had
    std::array<uint8_t, 32> key_{};
    bool haveKey_ = false;
};
