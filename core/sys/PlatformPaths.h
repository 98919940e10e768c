// The process-wide platform record: where the control channel lives on this
// system and the exit status the program ends with.  Filled once by
// initPlatformPaths before the toolkit starts; read by the start-up, the log
// sinks and the control channel.
#pragma once

#include <cstdint>

struct PlatformPaths {
    int32_t isAndroid;       // 1 when the Android paths are in use
    char ipcPath[64];        // request pipe: "/tmp/qvclient"
    char responsePath[64];   // answer pipe: ipcPath followed by "_response"
    int32_t exitCode;        // what main returns; 0 unless something sets it
};

// The one record of the process.
PlatformPaths& platformPaths();

// Zeroes the record and fills the paths: "/tmp/qvclient" on Linux,
// "/data/data/qvclient_ipc" when the kernel names Android or "/data/data" is
// a folder.  A failing uname keeps the Linux paths, with a warning on
// standard error.
void initPlatformPaths();
