// An in-memory Application for unit tests: it is its own configuration, and
// its settings live in a map.  Tests set its start flags directly.
#pragma once

#include <map>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/Application.h"

namespace qvtest {

// Typed writes all end in configWriteString and typed reads in configReadString, so each value is
// held as text and can be read back as another type.
class FakeApplication : public Application, public Configuration {
public:
    Configuration& config() override { return *this; }
    using Application::startFlags;
    // A startFlags declared here hides the base's, which is why the using line above is needed to
    // keep both callable.
    StartFlags& startFlags() { return startFlags_; }

    bool configWriteString(const wxString& key, const wxString& value) override {
        std::lock_guard<std::mutex> l(m_);
        values_[key] = value;
        return true;
    }
    // Stored as a number because configGetBool reads it back through configReadLong.
    bool configWriteBool(const wxString& key, bool value) override {
        return configWriteString(key, value ? "1" : "0");
    }
    bool configWriteInt(const wxString& key, int value, bool) override {
        return configWriteString(key, wxString::Format("%ld", static_cast<long>(value)));
    }
    // An absent key leaves out untouched; configReadStringDefault depends on the false result to
    // fill in the default.
    bool configReadString(const wxString& key, wxString* out) override {
        std::lock_guard<std::mutex> l(m_);
        auto it = values_.find(key);
        if (it == values_.end()) return false;
        *out = it->second;
        return true;
    }
    bool configReadStringDefault(const wxString& key, wxString* out, const wxString& def) override {
        if (configReadString(key, out)) return true;
        *out = def;
        return false;
    }
    wxString configGetString(const wxString& key, const wxString& def) override {
        wxString v;
        configReadStringDefault(key, &v, def);
        return v;
    }
    // Absent text and text that is not wholly a number ("12ab") both give def and false. Since out
    // is set on every path, the callers below may pass an uninitialised variable.
    bool configReadLong(const wxString& key, long* out, long def) override {
        wxString v;
        if (configReadString(key, &v) && v.ToLong(out)) return true;
        *out = def;
        return false;
    }
    long configGetLong(const wxString& key, long def) override {
        long v;
        configReadLong(key, &v, def);
        return v;
    }
    int configGetInt(const wxString& key, int def) override {
        return static_cast<int>(configGetLong(key, def));
    }
    // Any nonzero number counts as true, so "2" is true, while a text such as "true" is no number
    // and gives def.
    bool configGetBool(const wxString& key, bool def) override {
        long v;
        return configReadLong(key, &v, def ? 1 : 0) ? v != 0 : def;
    }
    wxString getConnectionIpAsString(uint16_t) override { return wxString(); }
    wxString getSslPeerInfoString(uint16_t) override { return wxString(); }

    void set(const wxString& key, const wxString& value) { configWriteString(key, value); }
    // The marker lets a test tell an absent key from one that holds an empty string.
    wxString get(const wxString& key) { return configGetString(key, "<absent>"); }
    bool remove(const wxString& key) {
        std::lock_guard<std::mutex> l(m_);
        return values_.erase(key) != 0;
    }
    // Removes every key below the group ("/AutoShare").
    void removeGroup(const wxString& group) {
        // The added "/" keeps the match to whole path parts: "/AutoShare" removes "/AutoShare/x"
        // but keeps "/AutoShared/x" and the key "/AutoShare" itself. Going on from erase's result
        // keeps the iterator valid.
        std::lock_guard<std::mutex> l(m_);
        for (auto it = values_.begin(); it != values_.end();)
            it = it->first.StartsWith(group + "/") ? values_.erase(it) : std::next(it);
    }
    // A copy in the map's sorted order, so later writes do not affect it.
    std::vector<wxString> keys() {
        std::lock_guard<std::mutex> l(m_);
        std::vector<wxString> out;
        for (const auto& kv : values_) out.push_back(kv.first);
        return out;
    }

private:
    // Not recursive: a method that holds it must not call another that locks it. The default and
    // typed readers take it only through configReadString.
    std::mutex m_;
    std::map<wxString, wxString> values_;
};

}  // namespace qvtest
