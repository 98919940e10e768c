/*
 * Holds the helpers for temporary folders, polling, whole-file access and the test folders. The
 * two folder functions read environment variables and fall back to the current folder when these
 * are unset.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <filesystem>

namespace qvtest {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest.XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so tmpl holds the real folder
    // name only after this call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        // One last check after the bound: the condition may have come true since the loop tested
        // it.
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string sourceDir() {
    const char* s = std::getenv("QV_SOURCE_DIR");
    return s ? s : ".";
}

std::string binaryDir() {
    const char* s = std::getenv("QV_BINARY_DIR");
    return s ? s : ".";
}

}  // namespace qvtest
