// The configuration store of the client core: one key-value file, read and
// written through the Configuration interface and guarded by one plain
// mutex.  LocalApplication owns it and hands it out as its configuration.
//
// Which file is used is decided once by initializeAndLoadConfig:
//   1. a file named with setConfigFile (-c): that file alone, read at start
//      and written on flush; the path is made absolute first;
//   2. otherwise "qvui.ini" beside the executable, when it exists: it is read
//      as read-only defaults beneath the per-user file ("~/." followed by the
//      executable's base name), which takes every write;
//   3. otherwise the per-user file "~/.qvui" over the system file
//      "/etc/qvui.conf".
// The file that is written holds hooks and saved passwords, so it is created
// with mode 0600 and put back to 0600 whenever it is written.
#pragma once

#include <memory>

#include <wx/string.h>

#include "core/config/Configuration.h"
#include "core/sys/Mutex.h"

class wxFileConfig;

class ConfigStore : public Configuration {
public:
    // executablePath names the running program, whose folder is searched for
    // "qvui.ini" and whose base name names the per-user file in that case;
    // empty means the program actually running.
    explicit ConfigStore(const wxString& executablePath = wxEmptyString);
    // Flushes and closes the configuration (see close).
    ~ConfigStore() override;
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // A configuration path as the store uses it: environment variables, "~",
    // "." and ".." expanded and made absolute against the current folder;
    // letter case is kept.  Empty stays empty.
    static wxString normalizeConfigPath(const wxString& path);

    // The file given on the command line; call before initializeAndLoadConfig.
    void setConfigFile(const wxString& path);
    // The file in use, as shown in the log (after initializeAndLoadConfig the
    // absolute path; in case 2 the file beside the executable).
    wxString getConfigFile() const;
    // The file that receives the writes (equal to getConfigFile except in
    // case 2); empty before initializeAndLoadConfig.
    wxString getWritableFile() const;

    // Opens the configuration; called once, before any other operation.
    void initializeAndLoadConfig();
    bool isLoaded() const;

    // The configuration operations.  Writes of strings and
    // booleans flush when they succeed; configWriteInt flushes only when asked.
    // Before initializeAndLoadConfig (or after close) reads give the default
    // and writes fail.
    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, int value, bool flush) override;
    bool configReadString(const wxString& key, wxString* out) override;
    bool configReadStringDefault(const wxString& key, wxString* out, const wxString& def) override;
    wxString configGetString(const wxString& key, const wxString& def) override;
    bool configReadLong(const wxString& key, long* out, long def) override;
    long configGetLong(const wxString& key, long def) override;
    // Reads a long and returns its low 32 bits.
    int configGetInt(const wxString& key, int def) override;
    bool configGetBool(const wxString& key, bool def) override;

    // Direct uses of the configuration, under the same mutex.
    bool hasEntry(const wxString& key);
    bool hasGroup(const wxString& key);
    bool deleteEntry(const wxString& key, bool flush);
    bool deleteGroup(const wxString& key, bool flush);
    // Writes the file now (when anything changed); true when it is written.
    bool flush();
    // Flushes, deletes every entry first when deleteEverything is set, and
    // closes the configuration.  Further operations act as before loading.
    void close(bool deleteEverything = false);

private:
    bool flushLocked() QV_REQUIRES(configMutex);
    void protectWritableFile() QV_REQUIRES(configMutex);

    mutable Mutex configMutex;
    std::unique_ptr<wxFileConfig> config QV_GUARDED_BY(configMutex);
    wxString configFile QV_GUARDED_BY(configMutex);
    wxString writableFile QV_GUARDED_BY(configMutex);
    const wxString executablePath;
};
