// One built-in file as the build embedded it (see resources/CMakeLists.txt).
#pragma once

#include <cstddef>

struct EmbeddedResourceData {
    const char* name;           // the file name, e.g. "usb.png"
    const unsigned char* bytes; // the file's bytes, followed by one zero byte
    const std::size_t* size;    // the number of bytes, the zero not counted
    bool text;                  // UTF-8 text (true) or a picture (false)
};

// All built-in files, in no particular order; constant data, so it is ready
// before any code runs.
extern const EmbeddedResourceData embeddedResourceTable[];
extern const std::size_t embeddedResourceCount;
