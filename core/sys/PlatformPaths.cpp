#include "core/sys/PlatformPaths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/sys/ErrnoText.h"
#include "core/sys/Platform.h"

namespace {

PlatformPaths gPlatformPaths;

void setPaths(PlatformPaths& paths, const char* ipcPath) {
    std::snprintf(paths.ipcPath, sizeof paths.ipcPath, "%s", ipcPath);
    std::snprintf(paths.responsePath, sizeof paths.responsePath, "%s_response", ipcPath);
}

}  // namespace

PlatformPaths& platformPaths() { return gPlatformPaths; }

void initPlatformPaths() {
    PlatformPaths& paths = gPlatformPaths;
    std::memset(&paths, 0, sizeof paths);
    setPaths(paths, "/tmp/qvclient");

    KernelIdentity kernel;
    if (!platform().kernelIdentity(&kernel)) {
        const int err = errno;
        std::fprintf(stderr, "Warning, error %d (%s) calling uname, using platform defaults", err,
                     errnoString(err).c_str());
        return;
    }
    std::string version = kernel.version;
    std::transform(version.begin(), version.end(), version.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (version.find("ANDROID") == std::string::npos && !platform().isDirectory("/data/data")) return;

    paths.isAndroid = 1;
    setPaths(paths, "/data/data/qvclient_ipc");
}
