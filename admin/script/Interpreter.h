// Internal: the tree-walking interpreter behind ScriptEngine.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "admin/script/Ast.h"
#include "admin/script/ScriptEngine.h"

// Runs scripts by walking syntax tree nodes: eval() is the entry to a node, the per-kind functions
// do the work, and results come back as Ref. A Ctx goes down with the calls, carrying the current
// frame, the step budget and any pending break, continue or return. Functions, globals and type
// names belong to the Interpreter and outlast a single run. Builtins are plain functions that get
// both the interpreter and the Ctx, so they can evaluate nodes or call script functions
// themselves. Step, memory and stack limits are checked during the walk and end it by not
// returning.
#define QV_NOINLINE __attribute__((noinline))

namespace qv::script {

struct Ctx;
class Interpreter;

using BuiltinFn = Ref (*)(Interpreter&, Ctx&, std::vector<Ref>&, const std::string& name);

// A function weighs as much as several values in the memory bound.
struct CallableWeight {
    static constexpr uint64_t units = 8;
    explicit CallableWeight(EngineAccounts& accounts) : charge(&accounts, units) {}
    CallableWeight(const CallableWeight&) = delete;
    CallableWeight& operator=(const CallableWeight&) = delete;
    AccountsCharge charge;
};

struct Callable {
    // Counts in the accounts of the engine that defines it.
    explicit Callable(EngineAccounts& accounts) : weight(accounts) {}
    CallableWeight weight;
    enum class Kind : uint8_t { Script, Native, Builtin };
    Kind kind = Kind::Script;
    std::string name;
    int minArgs = 0;
    int maxArgs = 0;
    bool typed = false;  // some parameter has a type
    std::vector<ParamType> types;
    // Script functions and lambdas.
    std::shared_ptr<Program> program;
    const Node* body = nullptr;
    const Node* guard = nullptr;
    std::vector<std::string> paramNames;
    std::vector<std::pair<std::string, Ref>> captures;
    // Natives and builtins.
    NativeFunction native;
    BuiltinFn builtin = nullptr;
};

// Overloads are shared pointers, so copying a FunctionValue shares its callables and adds nothing
// to the memory count.
struct FunctionValue {
    std::string name;
    std::vector<std::shared_ptr<Callable>> overloads;
};

struct Frame {
    // A vector, unlike a map, keeps declaration order and can hold the same name more than once.
    std::vector<std::pair<std::string, Ref>> vars;
    std::vector<size_t> scopeMarks;
};

struct Entry {
    uint64_t steps = 0;
    uint64_t limit = 0;
    uint32_t sinceMemoryCheck = 0;
};

enum class Flow : uint8_t { Normal, Break, Continue, Return };

struct Ctx {
    Frame* frame;
    Entry* entry;
    const std::shared_ptr<Program>* program;
    Flow flow = Flow::Normal;
    Ref ret;
    Ctx(Frame* f, Entry* e, const std::shared_ptr<Program>* p)
        : frame(f), entry(e), program(p), tree_(p && *p ? &(*p)->tree : nullptr) {}
    // The tree of the program running here: every node evaluated with this
    // context is one of its nodes.
    const SyntaxTree& tree() const { return *tree_; }

private:
    const SyntaxTree* tree_;
};

class Interpreter {
public:
    Interpreter(ScriptEngine& engine, const ScriptLimits& limits);
    ~Interpreter();

    void addNative(const std::string& name, std::vector<ParamType> params, NativeFunction fn);
    void addBuiltin(const std::string& name, int minArgs, int maxArgs, BuiltinFn fn);
    void addBaseClass(const std::string& derived, const std::string& base);
    void addTypeName(const std::string& name) { typeNames_.insert(name); }

    ScriptResult evaluate(const std::string& text, const std::string& name);
    ScriptResult call(const std::string& name, const std::vector<Value>& args);
    int activeEntries() const { return active_; }
    void setMemoryBudget(std::shared_ptr<MemoryBudget> budget);
    const std::shared_ptr<MemoryBudget>& memoryBudget() const { return accounts_.get().budget; }

    // This engine's accounts, and the values made in them: whatever the
    // interpreter and its builtins make for the scripts counts here.
    EngineAccounts& accounts() const { return accounts_.get(); }
    Ref makeTemp(Value v) const { return std::make_shared<Box>(accounts(), std::move(v)); }
    Ref makeVar(Value v) const { return std::make_shared<Box>(accounts(), std::move(v), false, true); }
    Value makeString(std::string s) const { return Value::string(accounts(), std::move(s)); }
    std::shared_ptr<VectorData> newVector() const { return script::newVector(accounts()); }
    std::shared_ptr<MapData> newMap() const { return script::newMap(accounts()); }
    // Brings the budget's share of the boxes alive up to date.
    void syncBoxes() { boxShare_.resize(accounts_.get().liveUnits * kBoxBytes); }
    void setOutput(std::function<void(const std::string&)> out) { output_ = std::move(out); }

    // Used by the builtins.
    Ref eval(const Node* n, Ctx& c);
    Ref callValue(const Value& fn, std::vector<Ref>& args, Ctx& c, const std::string& name);
    Ref dispatch(const FunctionValue& fv, std::vector<Ref>& args, Ctx& c, const Node* site);
    bool callable(const FunctionValue& fv, const std::vector<Ref>& args);
    Ref evalText(const std::string& text, Ctx& c);
    std::string toString(const Value& v, int depth = 0);
    Value binaryOp(Op op, const Value& a, const Value& b);
    bool sameElements(const Value& a, const Value& b, int depth);
    bool isType(const Value& v, const std::string& name) const;
    bool functionExists(const std::string& name) const { return functions_.count(name) != 0; }
    void checkString(uint64_t n) const {
        if (n > limits_.stringBytes) throwLimit("String size limit reached");
    }
    void checkContainer(uint64_t n) const {
        if (n > limits_.containerElements) throwLimit("Container size limit reached");
    }
    void charge(Ctx& c, uint64_t work) {
        c.entry->steps += work;
        if (c.entry->steps > c.entry->limit) throwLimit("Step limit reached");
        checkMemory(c, nullptr);  // large work: what it made counts at once
    }
    void print(const std::string& s) { output_(s); }
    Value declCopy(const Ref& r) const;
    const ScriptLimits& limits() const { return limits_; }

private:
    friend struct EntryGuard;
    void step(Ctx& c, const Node* n) {
        const uint64_t copied = accounts_.get().takeCopiedBytes();
        c.entry->steps += 1 + copied;
        if (c.entry->steps > c.entry->limit) limitAt("Step limit reached", c, n);
        if (accounts_.get().liveUnits > limits_.liveValues) limitAt("Memory limit reached", c, n);
        // The budget is looked at when strings were made or grew, and every
        // 64 steps for the boxes.
        if (copied != 0 || (++c.entry->sinceMemoryCheck & 63) == 0) checkMemory(c, n);
        // The stack grows downwards from the outermost entry's frame.
        if (long(stackBase_ - reinterpret_cast<uintptr_t>(__builtin_frame_address(0))) > stackBudget_)
            limitAt("Stack limit reached", c, n);
    }
    [[noreturn]] QV_NOINLINE static void limitAt(const char* reason, const Ctx& c, const Node* n);
    QV_NOINLINE void checkMemory(const Ctx& c, const Node* n) {
        syncBoxes();
        if (!memoryBudget()->over()) return;
        if (n) limitAt("Memory limit reached", c, n);
        throwLimit("Memory limit reached");
    }
    Ref* findVar(const std::string& name, Ctx& c);
    Ref lookup(const Node* n, Ctx& c);
    // Each kind of node has its own function so that eval() itself keeps a
    // small frame: script recursion goes through it at every level.
    QV_NOINLINE Ref evalBlock(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalLogical(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalIf(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalReturn(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalInterp(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalVarDecl(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalGlobalDecl(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalBinary(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalVectorLit(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalMapLit(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalRangeLit(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalWhile(const Node* n, Ctx& c);
    QV_NOINLINE bool forBody(const Node* n, Ref item, Ctx& c);
    QV_NOINLINE void forEachInMap(const Node* n, const Value& m, Ctx& c);
    QV_NOINLINE void forEachInString(const Node* n, const Value& s, Ctx& c);
    QV_NOINLINE Ref evalAssign(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalUnary(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalCall(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalMethod(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalIndex(const Node* n, Ctx& c);
    Ref indexInto(const Ctx& c, const Node* n, const Ref& obj, const Ref& idx);
    QV_NOINLINE Ref assignCharAt(const Ctx& c, const Node* n, const Ref& str, const Ref& idx, const Value& v);
    QV_NOINLINE Ref evalFor(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalForRange(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalSwitch(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalTry(const Node* n, Ctx& c);
    QV_NOINLINE Ref evalLambda(const Node* n, Ctx& c);
    QV_NOINLINE void evalDef(const Node* n, Ctx& c);
    bool condition(const Node* n, Ctx& c);
    void assign(Box& target, const Value& v);
    QV_NOINLINE bool invoke(const Callable& f, std::vector<Ref>& args, Ctx& c, Ref& out);
    QV_NOINLINE Ref invokeNative(const Callable& f, std::vector<Ref>& args);
    // Dispatch failures, out of the way of the calls that work.
    [[noreturn]] QV_NOINLINE void noArity(const std::string& name);
    // An argument that is no value (what a bare return gives).
    [[noreturn]] QV_NOINLINE void noValue(const std::string& name);
    [[noreturn]] QV_NOINLINE void noMatch(const FunctionValue& fv, int n);
    int matchCost(const Callable& f, const std::vector<Ref>& args) const;
    bool handleMatches(const Handle& h, const std::string& cls) const;
    ParamType typeFromName(const std::string& name) const;
    // site: where a script defines it (a second definition alike is an error there).
    void addOverload(const std::string& name, std::shared_ptr<Callable> c, const Position* site);
    ScriptError toError(const ScriptException& e, const std::string& file) const;

    // One level of calls deeper for its lifetime: a script function's call
    // or a text run by eval.  Past the limit it throws before entering.
    class CallLevel {
    public:
        explicit CallLevel(Interpreter& in) : depth_(in.depth_) {
            if (++depth_ > in.limits_.callDepth) {
                --depth_;
                throwLimit("Call depth limit reached");
            }
        }
        ~CallLevel() { --depth_; }
        CallLevel(const CallLevel&) = delete;
        CallLevel& operator=(const CallLevel&) = delete;

    private:
        int& depth_;
    };

    // The engine's accounts, handed back last, when everything the
    // interpreter itself holds has gone.
    class OwnAccounts {
    public:
        explicit OwnAccounts(uint64_t memoryBytes)
            : accounts_(EngineAccounts::open(std::make_shared<MemoryBudget>(memoryBytes))) {}
        ~OwnAccounts() { accounts_->close(); }
        OwnAccounts(const OwnAccounts&) = delete;
        OwnAccounts& operator=(const OwnAccounts&) = delete;
        EngineAccounts& get() const { return *accounts_; }

    private:
        EngineAccounts* accounts_;
    };

    OwnAccounts accounts_;
    ScriptEngine& engine_;
    ScriptLimits limits_;
    std::unordered_map<std::string, std::shared_ptr<FunctionValue>> functions_;
    std::unordered_map<std::string, Ref> globals_;
    std::unordered_map<std::string, std::vector<std::string>> bases_;
    std::unordered_set<std::string> typeNames_;
    Frame top_;
    int depth_ = 0;
    int active_ = 0;
    uintptr_t stackBase_ = 0;
    long stackBudget_ = 0;
    // The lowest address of the stack of the thread that entered last (0:
    // not known), and that thread (kernel id 0: none yet).  Asking for it
    // reads /proc/self/maps on a process's first thread, which would cost
    // more than a short callback itself.  (A thread's handle can be that of
    // an ended one; its kernel id with it cannot, short of the ids wrapping
    // round.)
    pthread_t stackThread_{};
    pid_t stackThreadId_ = 0;
    uintptr_t stackLow_ = 0;
    std::function<void(const std::string&)> output_;
    BudgetShare boxShare_;
    std::vector<std::weak_ptr<FunctionValue>> lambdas_;  // lambdas with captures
    size_t lambdasCompactAt_ = 4096;
};

void registerBuiltins(Interpreter& in);

}  // namespace qv::script
