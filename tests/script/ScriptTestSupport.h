// Helpers for the script engine's tests.
#pragma once

#include <string>

#include "admin/standins/ChunkRunner.h"

namespace qv::script::test {

// The answer line of one text run alone with the stand-in natives, without
// its title: "OK 3", "EVAL_ERROR ...", "CXX ...".  Printed output (print,
// Log) is appended to `printed` when given.
inline std::string answerOf(const std::string& text, std::string* printed = nullptr) {
    std::string out;
    runChunks("@@ x\n" + text, "x", {}, [&](const std::string& s) { out += s; });
    size_t at = out.rfind("x => ");
    std::string answer = at == std::string::npos ? out : out.substr(at + 5);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    if (printed) *printed = at == std::string::npos ? "" : out.substr(0, at);
    return answer;
}

}  // namespace qv::script::test
