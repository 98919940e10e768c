// The administration dialog's script engine: runs scripts written in the
// ChaiScript language against the native functions a host registers.
//
// The host registers overload sets of native functions with typed
// parameters and the base-class relations of its handle types, evaluates
// the script text, then calls script functions by name.  Every entry point
// catches everything: errors of scripts and natives come back as a
// ScriptResult, never as an exception.  A native may run a nested event
// loop that calls back into the engine; each entry keeps its state on its
// own stack and has its own step budget.  Each engine keeps its own
// accounts (steps, call depth, live values, memory) in the engine instance:
// engines on one thread, an engine called from another engine's native, or
// one engine used from several threads one after another, never count
// against each other.  A value counts in the engine that makes it or takes
// it in: the strings a host passes to call() and those its natives return
// count in that engine's accounts from then on, whichever other engine's
// entry is running at the time.  One thread at a time uses an engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/script/MemoryBudget.h"
#include "admin/script/Value.h"

namespace qv::script {

struct ScriptLimits {
    uint64_t stepsPerEntry = 50'000'000;  // evaluation steps per evaluate() / call()
    int callDepth = 1000;                  // nested script function calls
    int parseDepth = 256;                  // nesting of the script text
    size_t stringBytes = 80u << 20;        // longest string (a 16 MiB file as hex text)
    size_t containerElements = 1u << 20;   // largest vector or map
    uint64_t liveValues = 3u << 19;        // variables and elements alive at once
    size_t sourceBytes = 8u << 20;         // longest script text
    size_t stackBytes = 6u << 20;          // machine stack the interpreter may use
    uint64_t memoryBytes = 512ull << 20;   // the budget of an engine made without one
};

// The type of one native parameter.
struct ParamType {
    enum class Kind : uint8_t { Any, Bool, Number, String, Text, Vector, Map, Function, Handle };
    Kind kind = Kind::Any;
    NumKind number = NumKind::Int;
    std::string cls;        // Handle: class name
    bool nullable = false;  // Handle: a "none" handle is accepted

    static ParamType any() { return {}; }
    static ParamType boolean() { return make(Kind::Bool); }
    static ParamType string() { return make(Kind::String); }
    static ParamType text() { return make(Kind::Text); }
    static ParamType num(NumKind k) {
        ParamType p = make(Kind::Number);
        p.number = k;
        return p;
    }
    static ParamType integer() { return num(NumKind::Int); }
    static ParamType size() { return num(NumKind::ULong); }
    static ParamType handle(std::string c, bool acceptsNone = false) {
        ParamType p = make(Kind::Handle);
        p.cls = std::move(c);
        p.nullable = acceptsNone;
        return p;
    }

private:
    static ParamType make(Kind k) {
        ParamType p;
        p.kind = k;
        return p;
    }
};

// An error as the host sees it.
struct ScriptError {
    enum class Kind { None, Eval, Native, Thrown, Limit };
    Kind kind = Kind::None;
    std::string reason;  // "Can not find object: x", the native's what(), ...
    std::string file;    // name the text was evaluated under
    int line = 0;        // 0 when unknown
    int col = 0;
    // The whole text for a log line: Error: "reason" at (file line, col)
    std::string text() const;
};

struct ScriptResult {
    bool ok = false;
    Value value;
    ScriptError error;
};

class ScriptEngine;

// What a native function receives: its arguments, already converted to the
// registered parameter types.
class NativeArgs {
public:
    NativeArgs(ScriptEngine& engine, std::vector<Value>& args) : engine_(engine), args_(args) {}
    size_t size() const { return args_.size(); }
    const Value& operator[](size_t i) const { return args_[i]; }
    // Typed access; each throws std::invalid_argument (a script error) when
    // the argument is of another type, e.g. for a parameter of type Any.
    const std::string& str(size_t i) const;  // string or text
    bool boolean(size_t i) const;
    int64_t integer(size_t i) const;
    uint64_t unsignedInteger(size_t i) const;
    const Handle& handle(size_t i) const;
    ScriptEngine& engine() { return engine_; }

private:
    ScriptEngine& engine_;
    std::vector<Value>& args_;
};

// Natives report failure by throwing a std::exception; its what() becomes
// the script error.  They return Value::none() when they have no result.
using NativeFunction = std::function<Value(NativeArgs&)>;

class Interpreter;

class ScriptEngine {
public:
    explicit ScriptEngine(const ScriptLimits& limits = ScriptLimits());
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Adds one overload of a native function.
    void addFunction(const std::string& name, std::vector<ParamType> params, NativeFunction fn);
    // derived -> base: a parameter of class base accepts a handle of class derived.
    void addBaseClass(const std::string& derived, const std::string& base);
    // A type name that typed script parameters and is_type() may use.
    void addTypeName(const std::string& name);

    // Evaluates a whole script text; the value is that of its last statement.
    ScriptResult evaluate(const std::string& text, const std::string& name = "__EVAL__");
    // Calls the function that `name` names now: a def, a global holding a
    // function, or a native.  `name` must be a plain identifier.
    ScriptResult call(const std::string& name, const std::vector<Value>& args);
    // The error of the latest entry that failed.  (Containers the scripts
    // made are emptied when the engine is destroyed, which frees reference
    // cycles; values kept by the host from a result go empty then too.)
    const ScriptError& lastError() const { return lastError_; }

    // Natives that print (print, puts) write through this; stdout by default.
    void setOutput(std::function<void(const std::string&)> out);

    // How many entries are running now (nested calls from natives included).
    int activeEntries() const;

    // The memory budget: what the engine's values hold at once, over all
    // entries and for the engine's whole life, together with whatever the
    // host holds against the same budget for the scripts (tokenizers, list
    // items).  The engine makes its own of ScriptLimits::memoryBytes; a host
    // gives it a shared one before the first entry.  A script that takes the
    // budget past its limit fails with the limit error "Memory limit
    // reached", which no catch block sees; the host reads exceeded() afterwards.
    void setMemoryBudget(std::shared_ptr<MemoryBudget> budget);
    const std::shared_ptr<MemoryBudget>& memoryBudget() const;

private:
    std::unique_ptr<Interpreter> interp_;
    ScriptError lastError_;
};

}  // namespace qv::script
