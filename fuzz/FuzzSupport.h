// Shared by the fuzz targets: the toolkit's base library started once, and a
// log target that formats every record (so a bad argument still shows) but
// writes nothing, so the runs stay fast and quiet.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

namespace qvfuzz {

class DiscardingLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { sink_ += text.length(); }

private:
    size_t sink_ = 0;
};

// A toolkit assertion is a finding: it marks a state the code must never
// reach from outside input.
inline void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg) {
    std::fprintf(stderr, "toolkit assertion at %s:%d in %s: %s %s\n", static_cast<const char*>(file.utf8_str()),
                 line, static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
    std::abort();
}

inline void initialise() {
    static wxInitializer* initializer = new wxInitializer();  // kept for the whole run
    (void)initializer;
    delete wxLog::SetActiveTarget(new DiscardingLog());
    wxLog::SetLogLevel(wxLOG_Max);
    wxSetAssertHandler(&failOnAssert);
}

// Reads the input a piece at a time; past its end everything is zero/empty.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    // A piece of at most `limit` bytes, its length taken from the input.
    std::string piece(size_t limit) {
        const size_t n = std::min<size_t>(byte() | (static_cast<size_t>(byte()) << 8), limit);
        return bytes(n);
    }
    std::string bytes(size_t n) {
        n = std::min(n, size_ - pos_);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string rest() { return bytes(size_ - pos_); }
    size_t left() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace qvfuzz

#define QV_FUZZ_INIT                                                       \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                   \
        qvfuzz::initialise();                                              \
        return 0;                                                          \
    }
