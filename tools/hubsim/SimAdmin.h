// The hub's side of remote administration: keeps the administrator
// password and the dialog text, enciphers the dialog block, answers the
// dialog's requests and takes a new password.  Requests are three strings:
// the command, the function the answer names, and an argument.  Commands:
//   "get:<key>"        answer: the key's value
//   "set:<key>"        stores the argument; answer: "ok"
//   "put:<name>"       appends the argument (hex text) to a stored file; "ok"
//   "size:<name>"      answer: the stored file's size in decimal
//   "chunk:<name>"     argument: offset; answer: up to 1024 bytes from it, as
//                      hex text, and the next offset as third string
//   anything else      answer: "unknown"
// The answer names the function the request named, unchanged.  With a files
// folder, stored files live there (a name of letters, digits, '.', '-' and
// '_' only), so a test can seed a download and compare an upload.  Every
// request is printed as the hub deciphered it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/sys/Mutex.h"

namespace hubsim {

// The administration vector hubs use unless told otherwise.
using AdminIV = std::array<uint8_t, 8>;
extern const AdminIV kDefaultAdminIV;

// Blowfish CFB64 with the administration vector, the key padded to 8 bytes.
bool adminCipher(bool encipher, const std::string& password, std::vector<uint8_t>& data,
                 const AdminIV& iv = kDefaultAdminIV);

class SimAdmin {
public:
    SimAdmin(std::string password, std::string dialogXml, std::string filesDir = "", AdminIV iv = kDefaultAdminIV);

    // The enciphered dialog block for StartServerAdmin.
    std::vector<uint8_t> dialogBlock();
    // Answers one enciphered request; empty when it was not a valid record.
    std::vector<uint8_t> answer(const std::vector<uint8_t>& cipher);
    void setPassword(const std::vector<uint8_t>& cipher);

    std::string password();
    std::string config(const std::string& key);
    std::vector<uint8_t> file(const std::string& name);
    void setFile(const std::string& name, std::vector<uint8_t> bytes);
    std::vector<std::vector<std::string>> requests();
    // An answer nobody asked for, naming function with argument, enciphered
    // with the current password (what a confused or hostile hub might send).
    std::vector<uint8_t> unaskedAnswer(const std::string& function, const std::string& argument);

private:
    std::vector<uint8_t>& stored(const std::string& name) QV_REQUIRES(mutex_);
    void save(const std::string& name) QV_REQUIRES(mutex_);

    Mutex mutex_;
    std::string filesDir_ QV_GUARDED_BY(mutex_);
    std::string password_ QV_GUARDED_BY(mutex_);
    const AdminIV iv_;
    std::string dialogXml_ QV_GUARDED_BY(mutex_);
    std::map<std::string, std::string> config_ QV_GUARDED_BY(mutex_);
    std::map<std::string, std::vector<uint8_t>> files_ QV_GUARDED_BY(mutex_);
    std::vector<std::vector<std::string>> requests_ QV_GUARDED_BY(mutex_);
};

std::vector<uint8_t> remoteExecRecord(const std::string& a, const std::string& b, const std::string& c);

}  // namespace hubsim
