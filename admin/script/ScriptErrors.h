// The errors raised inside the engine, before they reach the host as a
// ScriptError.
#pragma once

#include <string>

#include "admin/script/Value.h"

namespace qv::script {

// An error inside the engine.  Eval errors are the interpreter's own
// (reason() in a catch block), Native ones come from a function (what()),
// Thrown carries the value of a script's throw(), and Limit errors (steps,
// depth, sizes) cannot be caught by the script.
struct ScriptException {
    enum class Kind { Eval, Native, Thrown, Limit };
    Kind kind = Kind::Eval;
    std::string reason;
    int line = 0;
    int col = 0;
    Value thrown;
};

[[noreturn]] void throwEval(const std::string& reason, int line = 0, int col = 0);
[[noreturn]] void throwNative(const std::string& what);
[[noreturn]] void throwLimit(const std::string& reason);
// A construct of the language the engine refuses, named with its place.
[[noreturn]] void unsupported(const std::string& what, int line, int col);

}  // namespace qv::script
