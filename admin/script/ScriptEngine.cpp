// The engine's public face: the host's calls, passed to the interpreter.
#include "admin/script/ScriptEngine.h"

#include <stdexcept>

#include "admin/script/Interpreter.h"

namespace qv::script {

namespace {
// The caller works out ok before this runs, testing i < args_.size() first so that a missing
// argument is never indexed. A missing argument and one of the wrong kind give the same error,
// with the position counted from one: i = 0 yields "argument 1 is not a string". The result refers
// into args, so it lasts no longer than that element.
const Value& checked(const std::vector<Value>& args, size_t i, bool ok, const char* what) {
    if (!ok) throw std::invalid_argument("argument " + std::to_string(i + 1) + " is not " + what);
    return args[i];
}
}  // namespace

const std::string& NativeArgs::str(size_t i) const {
    // Two kinds of value pass here, and both are read through str().
    return checked(args_, i, i < args_.size() && (args_[i].isString() || args_[i].isText()), "a string").str();
}
bool NativeArgs::boolean(size_t i) const {
    return checked(args_, i, i < args_.size() && args_[i].isBool(), "a bool").asBool();
}
int64_t NativeArgs::integer(size_t i) const {
    // Only the kind is checked here; the conversion is left to asInt64().
    return checked(args_, i, i < args_.size() && args_[i].isNumber(), "a number").num().asInt64();
}
uint64_t NativeArgs::unsignedInteger(size_t i) const {
    return checked(args_, i, i < args_.size() && args_[i].isNumber(), "a number").num().asUInt64();
}
const Handle& NativeArgs::handle(size_t i) const {
    return checked(args_, i, i < args_.size() && args_[i].isHandle(), "a handle").handleData();
}


// The interpreter is handed this engine before interp_ is set, so its constructor must not call
// back into methods that use interp_.
ScriptEngine::ScriptEngine(const ScriptLimits& limits) : interp_(std::make_unique<Interpreter>(*this, limits)) {}
// Defined here because deleting interp_ needs the complete Interpreter type.
ScriptEngine::~ScriptEngine() = default;

void ScriptEngine::addFunction(const std::string& name, std::vector<ParamType> params, NativeFunction fn) {
    interp_->addNative(name, std::move(params), std::move(fn));
}
void ScriptEngine::addBaseClass(const std::string& derived, const std::string& base) {
    interp_->addBaseClass(derived, base);
}
void ScriptEngine::addTypeName(const std::string& name) { interp_->addTypeName(name); }

ScriptResult ScriptEngine::evaluate(const std::string& text, const std::string& name) {
    ScriptResult r = interp_->evaluate(text, name);
    // Success leaves lastError_ untouched, so it may describe an earlier run; r.ok tells how this
    // one went.
    if (!r.ok) lastError_ = r.error;
    return r;
}

ScriptResult ScriptEngine::call(const std::string& name, const std::vector<Value>& args) {
    ScriptResult r = interp_->call(name, args);
    // Shares lastError_ with evaluate(), so the latest failure of either replaces the one before.
    if (!r.ok) lastError_ = r.error;
    return r;
}

void ScriptEngine::setOutput(std::function<void(const std::string&)> out) { interp_->setOutput(std::move(out)); }
int ScriptEngine::activeEntries() const { return interp_->activeEntries(); }
void ScriptEngine::setMemoryBudget(std::shared_ptr<MemoryBudget> budget) {
    interp_->setMemoryBudget(std::move(budget));
}
// Copy the pointer to share ownership; the reference alone keeps nothing alive.
const std::shared_ptr<MemoryBudget>& ScriptEngine::memoryBudget() const { return interp_->memoryBudget(); }

}  // namespace qv::script
