#include "core/config/ConfigStore.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/memconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "core/sys/ErrnoText.h"

namespace {

// Owner read and write only: the file holds hooks and saved passwords.
constexpr mode_t kConfigFileMode = 0600;
// Umask under which the toolkit creates the file when it writes it.
constexpr int kConfigFileUmask = 0077;

// A key names an entry: it is not empty and does not end at a separator.
bool isEntryKey(const wxString& key) {
    return !key.empty() && !key.EndsWith("/");
}

// A file another user could have put there for us: in a folder that others
// may write to (like /tmp), and belonging to someone else than this user or
// root.  Its settings (hooks among them) must not be taken.
bool isPlantedFile(const wxString& path) {
    const wxScopedCharBuffer name = path.fn_str();
    struct stat st;
    if (::lstat(name.data(), &st) != 0) return false;
    if (st.st_uid == ::geteuid() || st.st_uid == 0) return false;
    const wxString folder = wxFileName(path).GetPath();
    struct stat dir;
    if (::stat(folder.fn_str(), &dir) != 0) return true;
    return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

wxString ConfigStore::normalizeConfigPath(const wxString& path) {
    if (path.empty()) return path;
    wxFileName name(path);
    name.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE |
                   wxPATH_NORM_ABSOLUTE);
    return name.GetFullPath();
}

ConfigStore::ConfigStore(const wxString& exe) : executablePath(exe) {}

ConfigStore::~ConfigStore() {
    close(false);
}

void ConfigStore::setConfigFile(const wxString& path) {
    MutexLock lock(configMutex);
    configFile = path;
}

wxString ConfigStore::getConfigFile() const {
    MutexLock lock(configMutex);
    return configFile;
}

wxString ConfigStore::getWritableFile() const {
    MutexLock lock(configMutex);
    return writableFile;
}

bool ConfigStore::isLoaded() const {
    MutexLock lock(configMutex);
    return config != nullptr;
}

void ConfigStore::initializeAndLoadConfig() {
    MutexLock lock(configMutex);
    if (config) return;

    wxString logText;
    if (!configFile.empty()) {
        // Case 1: the file named on the command line, alone.
        configFile = normalizeConfigPath(configFile);
        if (isPlantedFile(configFile)) {
            // Neither read nor written: the run keeps its settings in memory.
            wxLogError("Configuration file %s refused: it belongs to another user and lies in a folder others "
                       "can write to",
                       configFile);
            writableFile.clear();
            config = std::make_unique<wxMemoryConfig>();
            logText = "Using no config file: settings are kept for this run only";
        } else {
            writableFile = configFile;
            protectWritableFile();
            config = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, configFile,
                                                    wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
            logText = wxString::Format("Using config at %s", configFile);
        }
    } else {
        wxFileName exe(executablePath.empty() ? wxStandardPaths::Get().GetExecutablePath()
                                              : executablePath);
        wxFileName besideExe(exe.GetPath(), "qvui", "ini");
        if (!exe.GetPath().empty() && besideExe.FileExists()) {
            // Case 2: the file beside the executable gives read-only defaults
            // beneath the per-user file named after the executable.
            configFile = besideExe.GetFullPath();
            writableFile = wxFileConfig::GetLocalFileName(exe.GetName());
            protectWritableFile();
            config = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, writableFile,
                                                    configFile,
                                                    wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
            logText = wxString::Format("Found config in executable path, using %s", configFile);
        } else {
            // Case 3: the per-user file over the system-wide one.
            writableFile = wxFileConfig::GetLocalFileName("qvui");
            configFile = writableFile;
            protectWritableFile();
            config = std::make_unique<wxFileConfig>(
                "qvui", wxEmptyString, writableFile, wxFileConfig::GetGlobalFileName("qvui"),
                wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
            logText = wxString::Format("Using config at %s", configFile);
        }
    }
    config->SetUmask(kConfigFileUmask);
    // Values are kept as written: hook commands and passwords may hold "$".
    config->SetExpandEnvVars(false);
    wxLogMessage("%s", logText);
}

void ConfigStore::protectWritableFile() {
    if (writableFile.empty()) return;
    const wxScopedCharBuffer path = writableFile.fn_str();
    struct stat st;
    // Only a regular file is touched; a link or a missing file is left alone
    // (the toolkit replaces a link by a regular file when it writes).
    if (::lstat(path.data(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & 07777) == kConfigFileMode) return;
    if (::chmod(path.data(), kConfigFileMode) != 0) {
        const int err = errno;
        wxLogWarning("Cannot restrict access to the configuration file %s: %s", writableFile,
                     errnoText(err));
    }
}

bool ConfigStore::flushLocked() {
    if (!config) return false;
    const bool ok = config->Flush();
    protectWritableFile();
    return ok;
}

bool ConfigStore::configWriteString(const wxString& key, const wxString& value) {
    MutexLock lock(configMutex);
    if (!config || !isEntryKey(key)) return false;
    if (!config->Write(key, value)) return false;
    flushLocked();
    return true;
}

bool ConfigStore::configWriteBool(const wxString& key, bool value) {
    MutexLock lock(configMutex);
    if (!config || !isEntryKey(key)) return false;
    if (!config->Write(key, value)) return false;
    flushLocked();
    return true;
}

bool ConfigStore::configWriteInt(const wxString& key, int value, bool flush) {
    MutexLock lock(configMutex);
    if (!config || !isEntryKey(key)) return false;
    if (!config->Write(key, static_cast<long>(value))) return false;
    if (flush) flushLocked();
    return true;
}

bool ConfigStore::configReadString(const wxString& key, wxString* out) {
    MutexLock lock(configMutex);
    if (!config || !out || !isEntryKey(key)) return false;
    wxString value;
    if (!config->Read(key, &value)) return false;
    *out = value;
    return true;
}

bool ConfigStore::configReadStringDefault(const wxString& key, wxString* out,
                                          const wxString& def) {
    MutexLock lock(configMutex);
    if (!out) return false;
    if (!config || !isEntryKey(key)) {
        *out = def;
        return false;
    }
    return config->Read(key, out, def);
}

wxString ConfigStore::configGetString(const wxString& key, const wxString& def) {
    MutexLock lock(configMutex);
    if (!config || !isEntryKey(key)) return def;
    return config->Read(key, def);
}

bool ConfigStore::configReadLong(const wxString& key, long* out, long def) {
    MutexLock lock(configMutex);
    if (!out) return false;
    if (!config || !isEntryKey(key)) {
        *out = def;
        return false;
    }
    return config->Read(key, out, def);
}

long ConfigStore::configGetLong(const wxString& key, long def) {
    MutexLock lock(configMutex);
    if (!config || !isEntryKey(key)) return def;
    long value = def;
    config->Read(key, &value, def);
    return value;
}

int ConfigStore::configGetInt(const wxString& key, int def) {
    MutexLock lock(configMutex);
    // Read in 64 bits so that a stored value above 2^31 gives its low 32
    // bits on every target, also where long has only 32.
    wxLongLong_t value = def;
    if (config && isEntryKey(key)) config->Read(key, &value, static_cast<wxLongLong_t>(def));
    return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

bool ConfigStore::configGetBool(const wxString& key, bool def) {
    MutexLock lock(configMutex);
    if (!config || !isEntryKey(key)) return def;
    bool value = def;
    config->Read(key, &value, def);
    return value;
}

bool ConfigStore::hasEntry(const wxString& key) {
    MutexLock lock(configMutex);
    return config && isEntryKey(key) && config->HasEntry(key);
}

bool ConfigStore::hasGroup(const wxString& key) {
    MutexLock lock(configMutex);
    return config && !key.empty() && config->HasGroup(key);
}

bool ConfigStore::deleteEntry(const wxString& key, bool flush) {
    MutexLock lock(configMutex);
    if (!config || !isEntryKey(key)) return false;
    if (!config->DeleteEntry(key)) return false;
    if (flush) flushLocked();
    return true;
}

bool ConfigStore::deleteGroup(const wxString& key, bool flush) {
    MutexLock lock(configMutex);
    if (!config || key.empty() || key == "/") return false;
    if (!config->DeleteGroup(key)) return false;
    if (flush) flushLocked();
    return true;
}

bool ConfigStore::flush() {
    MutexLock lock(configMutex);
    return flushLocked();
}

void ConfigStore::close(bool deleteEverything) {
    MutexLock lock(configMutex);
    if (!config) return;
    flushLocked();
    if (deleteEverything) config->DeleteAll();
    config.reset();
}
