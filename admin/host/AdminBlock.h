// The pieces of the hub administration dialog that need no window: the key
// made from the administrator password, the test that tells a wrong
// password, the request/answer record, and the hexadecimal file forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/AdminCipher.h"

namespace qv::admin {

// The key of the administration cipher: the password's UTF-8 bytes, padded
// with zero bytes to 8 when shorter.  The caller wipes it after use.
std::vector<unsigned char> adminKey(const std::string& passwordUtf8);

// Overwrites a buffer that held a key or a password before it is freed.
void wipe(std::vector<unsigned char>& bytes);
void wipe(std::string& text);

// Deciphers (or enciphers) bytes with the key of the password.  False when
// the cipher refuses the key (e.g. a password longer than 56 bytes).
// The vector is the hubs' one, the setting's or the built-in value.
bool decipherAdmin(const std::string& passwordUtf8, const unsigned char* in, size_t length,
                   std::vector<unsigned char>* out, const AdminCipherIV& iv = defaultAdminCipherIV());
bool encipherAdmin(const std::string& passwordUtf8, const unsigned char* in, size_t length,
                   std::vector<unsigned char>* out, const AdminCipherIV& iv = defaultAdminCipherIV());

// A right password deciphers the block into XML text: "xml" occurs before
// the first zero byte.
bool looksDeciphered(const unsigned char* plain, size_t length);

// The three strings of a remote execution request or answer.
struct RemoteExecRecord {
    std::string first;     // argument for the script
    std::string function;  // script function to call (answers)
    std::string third;     // optional second argument
};

std::vector<unsigned char> buildRemoteExecRecord(const std::string& a, const std::string& b,
                                                 const std::string& c);
// False, with *out untouched, for a record shorter than its header or whose
// lengths run past its end.
bool parseRemoteExecRecord(const unsigned char* data, size_t length, RemoteExecRecord* out);

// A name the script may be called by: a letter or '_' then letters, digits
// or '_', at most 128 characters.
bool isPlainIdentifier(const std::string& name);

// What a hub's enciphered answer to a request holds, read as the dialog
// reads it: deciphered with the password, a record, and a function name
// that is either empty (nothing to call) or plain.
enum class AnswerRead { Call, NothingToCall, NotARecord, NotAPlainName };
// *out is filled for Call and NothingToCall; the plain text is wiped.
AnswerRead readRemoteExecAnswer(const std::string& passwordUtf8, const unsigned char* data, size_t length,
                                RemoteExecRecord* out, const AdminCipherIV& iv = defaultAdminCipherIV());

// Deciphers the hub's dialog block.  False when the password is not the
// right one (or the cipher refuses it); otherwise *xrcUtf8 is the dialog's
// text, empty when the block is not valid UTF-8.  The plain text is wiped.
bool decipherDialogBlock(const std::string& passwordUtf8, const unsigned char* data, size_t length,
                         std::string* xrcUtf8, const AdminCipherIV& iv = defaultAdminCipherIV());

// Two characters per byte, high half first: '0'..'9' give their digit, any
// other character its code minus 87 ('a'..'f' give 10..15).  An odd last
// character is ignored.
std::vector<unsigned char> decodeHexText(const std::string& hex);
// Each byte as \\xNN (two backslashes, x, two lower-case hex digits).
std::string escapedHexText(const unsigned char* data, size_t length);

}  // namespace qv::admin
