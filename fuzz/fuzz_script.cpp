// libFuzzer entry: any bytes as a script text through the lexer, the parser
// and the interpreter of the administration dialog's script engine, then
// the calls a dialog host makes (small limits: every input ends quickly).
#include <cstddef>
#include <cstdint>
#include <string>

#include "admin/standins/ChunkRunner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::script::runAsDialogWould(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
