// The cipher of the hub administration dialog: Blowfish in CFB mode with a
// 64-bit feedback block.  Every call starts the stream anew from the
// initialisation vector, so each record is enciphered on its own and the
// cipher text is exactly as long as the plain text.  The vector must equal
// the hubs' one; it is built in and may be overridden by a setting.
#pragma once

#include <array>

#include <wx/string.h>

class Configuration;

constexpr int kAdminCipherMinKeyLength = 4;   // 32 bits
constexpr int kAdminCipherMaxKeyLength = 56;  // 448 bits

using AdminCipherIV = std::array<unsigned char, 8>;

const AdminCipherIV& defaultAdminCipherIV();
// Reads 16 hexadecimal digits (either case, blanks around them allowed);
// false, with *iv untouched, for anything else.
bool parseAdminCipherIV(const wxString& hex, AdminCipherIV* iv);
// The vector the configuration names, or the built-in one when the setting is
// absent; a malformed setting is logged and the built-in vector used.
AdminCipherIV adminCipherIVFromConfig(Configuration& config);

// Encipher or decipher length bytes of input into output (which may be the
// same buffer).  A key outside 4 to 56 bytes, a negative length or a missing
// buffer is refused with an error log: the output is then zero-filled (so
// nothing unenciphered can be sent by mistake) and the result is false.
[[nodiscard]] bool encryptBufferCfb(const unsigned char* key, int keyLength,
                                    const unsigned char* input, unsigned char* output, int length,
                                    const AdminCipherIV& iv = defaultAdminCipherIV());
[[nodiscard]] bool decryptBufferCfb(const unsigned char* key, int keyLength,
                                    const unsigned char* input, unsigned char* output, int length,
                                    const AdminCipherIV& iv = defaultAdminCipherIV());
