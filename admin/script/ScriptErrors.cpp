#include "admin/script/ScriptErrors.h"

#include "admin/script/ScriptEngine.h"

namespace qv::script {

void throwEval(const std::string& reason, int line, int col) {
    ScriptException e;
    e.kind = ScriptException::Kind::Eval;
    e.reason = reason;
    e.line = line;
    e.col = col;
    throw e;
}

void throwNative(const std::string& what) {
    ScriptException e;
    e.kind = ScriptException::Kind::Native;
    e.reason = what;
    throw e;
}

void throwLimit(const std::string& reason) {
    ScriptException e;
    e.kind = ScriptException::Kind::Limit;
    e.reason = reason;
    throw e;
}

[[noreturn]] void unsupported(const std::string& what, int line, int col) {
    throwEval("unsupported construct " + what + " at line " + std::to_string(line) + ", column " +
                  std::to_string(col),
              line, col);
}

std::string ScriptError::text() const {
    std::string s = "Error: \"" + reason + "\" ";
    if (line > 0) s += "at (" + (file.empty() ? std::string("__EVAL__") : file) + " " + std::to_string(line) + ", " +
                       std::to_string(col) + ")";
    return s;
}

}  // namespace qv::script
