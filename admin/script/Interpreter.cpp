#include "admin/script/Interpreter.h"


#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

namespace qv::script {

namespace {

// Opens a variable scope for as long as the object lives. The mark is the variable count on entry,
// so with 3 variables before and 5 at the end, the last 2 are dropped. Being a destructor, this
// also happens when a script error unwinds through the block. Guards on one frame have to end in
// reverse order of creation, as nested C++ scopes do.
struct ScopeGuard {
    Frame& f;
    size_t mark;
    explicit ScopeGuard(Frame& frame) : f(frame), mark(frame.vars.size()) { f.scopeMarks.push_back(mark); }
    ~ScopeGuard() {
        f.vars.erase(f.vars.begin() + long(mark), f.vars.end());
        f.scopeMarks.pop_back();
    }
};

// Lambdas can capture lambdas without bound; free such chains one by one.
std::shared_ptr<FunctionValue> newFunctionValue() {
    // Function values need this custom deleter, so create them here and not with std::make_shared,
    // which cannot take one.
    return std::shared_ptr<FunctionValue>(new FunctionValue, DeferredDelete<FunctionValue>());
}

// Accepts ASCII letters, digits and underscore, with no digit in first place: "a1" passes, "1a"
// and the empty string do not. Interpreter::call uses it to refuse other names before any lookup.
bool isIdentifier(const std::string& s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!alpha && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Runs f; an error raised inside without a position gets the node's.
template <typename F>
Ref at(const Ctx& c, const Node* n, F&& f) {
    try {
        return f();
    } catch (ScriptException& e) {
        if (!e.line) {
            const Position p = c.tree().where(n);
            e.line = p.line;
            e.col = p.col;
        }
        throw;
    }
}

// The constants of a text just parsed count in the engine's accounts, as
// the strings its scripts make do.
void adoptConstants(EngineAccounts& accounts, const Program& p) {
    for (const Ref& k : p.tree.constants) accounts.adopt(k->value);
}

// An interpreter error at the node's place.
[[noreturn]] void failAt(const std::string& why, const Ctx& c, const Node* n) {
    const Position p = c.tree().where(n);
    throwEval(why, p.line, p.col);
}

[[noreturn]] void noOperator(Op op) { throwEval(std::string("Can not find appropriate '") + opText(op) + "' operator."); }

}  // namespace

struct EntryGuard {
    Interpreter& in;
    explicit EntryGuard(Interpreter& interp) : in(interp) {
        if (in.active_++ == 0) {
            // Measure the stack from the outermost entry; keep a reserve for
            // the natives and the host below the interpreter.
            in.stackBase_ = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            long budget = long(in.limits_.stackBytes);
            const uintptr_t low = stackLow();
            if (low) {
                long room = long(in.stackBase_ - low) - (256l << 10);
                if (room < budget) budget = room > 0 ? room : 0;
            }
            in.stackBudget_ = budget;
        }
    }
    // The lowest address of this thread's stack, asked of the thread
    // library once for each thread the engine is entered from in turn.
    uintptr_t stackLow() {
        const pthread_t self = pthread_self();
        const pid_t id = gettid();
        if (in.stackThreadId_ == id && pthread_equal(in.stackThread_, self)) return in.stackLow_;
        uintptr_t low = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(self, &attr) == 0) {
            void* lo = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &lo, &size) == 0) low = reinterpret_cast<uintptr_t>(lo);
            pthread_attr_destroy(&attr);
        }
        in.stackThread_ = self;
        in.stackThreadId_ = id;
        in.stackLow_ = low;
        return low;
    }
    ~EntryGuard() {
        in.syncBoxes();
        --in.active_;
    }
};

Interpreter::Interpreter(ScriptEngine& engine, const ScriptLimits& limits)
    : accounts_(limits.memoryBytes),
      engine_(engine),
      limits_(limits),
      output_([](const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }),
      boxShare_(accounts_.get().budget, 0) {
    for (const char* t : {"int", "double", "float", "bool", "string", "char", "size_t", "Vector", "Map", "Pair",
                          "Function", "wxString"})
        typeNames_.insert(t);
    registerBuiltins(*this);
}

void Interpreter::setMemoryBudget(std::shared_ptr<MemoryBudget> budget) {
    if (!budget || active_ > 0) return;
    boxShare_.resize(0);
    accounts_.get().budget = std::move(budget);
    boxShare_ = BudgetShare(accounts_.get().budget, 0);
    syncBoxes();
}

Interpreter::~Interpreter() {
    // Containers and lambdas can refer to each other in cycles; empty them
    // all so that everything the scripts made is freed with the engine.
    top_.vars.clear();
    globals_.clear();
    functions_.clear();
    for (auto& w : lambdas_)
        if (auto f = w.lock()) {
            std::vector<std::shared_ptr<Callable>> gone;
            gone.swap(f->overloads);
        }
    accounts_.get().registry.clearAll();
}

void Interpreter::addOverload(const std::string& name, std::shared_ptr<Callable> c, const Position* site) {
    auto& slot = functions_[name];
    auto next = newFunctionValue();
    next->name = name;
    if (slot) {
        for (const auto& o : slot->overloads) {
            if (site && o->kind == Callable::Kind::Script && !o->guard && !c->guard && o->maxArgs == c->maxArgs &&
                o->types.size() == c->types.size()) {
                bool same = true;
                for (size_t i = 0; i < o->types.size() && same; ++i)
                    same = o->types[i].kind == c->types[i].kind && o->types[i].number == c->types[i].number &&
                           o->types[i].cls == c->types[i].cls;
                if (same) throwEval("Function redefined '" + name + "'", site->line, site->col);
            }
        }
        next->overloads = slot->overloads;
    }
    // Script functions are tried before the built-in ones of the same name.
    if (c->kind == Callable::Kind::Builtin) {
        next->overloads.push_back(std::move(c));
    } else {
        auto pos = next->overloads.begin();
        while (pos != next->overloads.end() && (*pos)->kind != Callable::Kind::Builtin) ++pos;
        next->overloads.insert(pos, std::move(c));
    }
    slot = std::move(next);
}

void Interpreter::addNative(const std::string& name, std::vector<ParamType> params, NativeFunction fn) {
    auto c = std::make_shared<Callable>(accounts());
    c->kind = Callable::Kind::Native;
    c->name = name;
    c->minArgs = c->maxArgs = int(params.size());
    c->typed = true;
    c->types = std::move(params);
    c->native = std::move(fn);
    addOverload(name, std::move(c), nullptr);
}

void Interpreter::addBuiltin(const std::string& name, int minArgs, int maxArgs, BuiltinFn fn) {
    auto c = std::make_shared<Callable>(accounts());
    c->kind = Callable::Kind::Builtin;
    c->name = name;
    c->minArgs = minArgs;
    c->maxArgs = maxArgs;
    c->builtin = fn;
    addOverload(name, std::move(c), nullptr);
}

// A class can have several bases. The pairs are stored as given and are not followed further: see
// handleMatches.
void Interpreter::addBaseClass(const std::string& derived, const std::string& base) {
    bases_[derived].push_back(base);
    typeNames_.insert(derived);
}

ScriptError Interpreter::toError(const ScriptException& e, const std::string& file) const {
    ScriptError err;
    switch (e.kind) {
    case ScriptException::Kind::Eval: err.kind = ScriptError::Kind::Eval; break;
    case ScriptException::Kind::Native: err.kind = ScriptError::Kind::Native; break;
    case ScriptException::Kind::Thrown: err.kind = ScriptError::Kind::Thrown; break;
    case ScriptException::Kind::Limit: err.kind = ScriptError::Kind::Limit; break;
    }
    err.reason = e.reason;
    if (e.kind == ScriptException::Kind::Thrown) {
        // The thrown value is rendered for the host: a thrown string "bad" gives "Uncaught
        // exception: bad". Printing can itself throw, for an undefined value or for deep nesting,
        // and then the type name is used so that reporting an error does not raise a second one.
        try {
            err.reason = "Uncaught exception: " +
                         (e.thrown.isError() ? e.thrown.errorData().what : const_cast<Interpreter*>(this)->toString(e.thrown));
        } catch (...) {
            err.reason = "Uncaught exception of type " + e.thrown.typeName();
        }
    }
    err.file = file;
    err.line = e.line;
    err.col = e.col;
    return err;
}

namespace {

ScriptError plainError(ScriptError::Kind k, const std::string& why, const std::string& file) {
    ScriptError e;
    e.kind = k;
    e.reason = why;
    e.file = file;
    return e;
}

}  // namespace

ScriptResult Interpreter::evaluate(const std::string& text, const std::string& name) {
    ScriptResult res;
    EntryGuard g(*this);
    Entry entry;
    entry.limit = limits_.stepsPerEntry;
    try {
        ParseLimits pl;
        pl.depth = limits_.parseDepth;
        pl.sourceBytes = limits_.sourceBytes;
        std::shared_ptr<Program> prog = parseProgram(text, name, pl);
        adoptConstants(accounts(), *prog);
        Ctx c{&top_, &entry, &prog};
        Ref r = evalBlock(prog->root, c);
        if (c.flow == Flow::Return) r = c.ret;
        res.value = r ? r->value : Value::none();
        res.ok = true;
    } catch (const ScriptException& e) {
        res.error = toError(e, name);
    } catch (const std::bad_alloc&) {
        res.error = plainError(ScriptError::Kind::Limit, "Out of memory", name);
    } catch (const std::exception& e) {
        res.error = plainError(ScriptError::Kind::Native, e.what(), name);
    } catch (...) {
        res.error = plainError(ScriptError::Kind::Native, "Unknown error", name);
    }
    return res;
}

ScriptResult Interpreter::call(const std::string& name, const std::vector<Value>& args) {
    ScriptResult res;
    EntryGuard g(*this);
    Entry entry;
    entry.limit = limits_.stepsPerEntry;
    try {
        if (!isIdentifier(name)) throwEval("Not a function name");
        std::vector<Ref> boxes;
        boxes.reserve(args.size());
        for (const Value& v : args) {
            accounts().adopt(v);  // the host's strings count here from now on
            boxes.push_back(makeTemp(v));
        }
        Frame frame;
        Ctx c{&frame, &entry, nullptr};
        Ref r;
        auto f = functions_.find(name);
        if (f != functions_.end()) {
            std::shared_ptr<FunctionValue> fv = f->second;
            r = dispatch(*fv, boxes, c, nullptr);
        } else {
            auto gl = globals_.find(name);
            if (gl == globals_.end()) throwEval("Can not find object: " + name);
            Value fn = gl->second->value;
            if (!fn.isFunction()) throwEval("'" + name + "' is not a function.");
            r = callValue(fn, boxes, c, name);
        }
        res.value = r ? r->value : Value::none();
        res.ok = true;
    } catch (const ScriptException& e) {
        res.error = toError(e, "__EVAL__");
    } catch (const std::bad_alloc&) {
        res.error = plainError(ScriptError::Kind::Limit, "Out of memory", "__EVAL__");
    } catch (const std::exception& e) {
        res.error = plainError(ScriptError::Kind::Native, e.what(), "__EVAL__");
    } catch (...) {
        res.error = plainError(ScriptError::Kind::Native, "Unknown error", "__EVAL__");
    }
    return res;
}

Ref Interpreter::evalText(const std::string& text, Ctx& c) {
    const CallLevel level(*this);
    ParseLimits pl;
    pl.depth = limits_.parseDepth;
    pl.sourceBytes = limits_.sourceBytes;
    std::shared_ptr<Program> prog = parseProgram(text, "__EVAL__", pl);
    adoptConstants(accounts(), *prog);
    Ctx inner{c.frame, c.entry, &prog};
    Ref r = evalBlock(prog->root, inner);
    if (inner.flow == Flow::Return) r = inner.ret;
    return r ? r : makeTemp(Value::none());
}

Ref* Interpreter::findVar(const std::string& name, Ctx& c) {
    auto& vars = c.frame->vars;
    // Searches from the newest variable backwards, so an inner declaration hides an outer one, and
    // locals hide globals. The returned pointer goes into the container and can be invalidated by
    // the next declaration; callers copy what they need before running more script.
    for (size_t i = vars.size(); i-- > 0;)
        if (vars[i].first == name) return &vars[i].second;
    auto g = globals_.find(name);
    if (g != globals_.end()) return &g->second;
    return nullptr;
}

Ref Interpreter::lookup(const Node* n, Ctx& c) {
    const std::string& name = c.tree().name(n);
    if (Ref* r = findVar(name, c)) return *r;
    auto f = functions_.find(name);
    if (f != functions_.end()) return makeTemp(Value::function(f->second));
    failAt("Can not find object: " + name, c, n);
}

Value Interpreter::declCopy(const Ref& r) const {
    if (r->lvalue && (r->value.isHandle() || r->value.isUndef())) throwNative("Error with function dispatch");
    return r->value.clone(accounts());
}

bool Interpreter::condition(const Node* n, Ctx& c) {
    Ref r = eval(n, c);
    if (!r->value.isBool()) failAt("Condition not boolean", c, n);
    return r->value.asBool();
}

void Interpreter::assign(Box& t, const Value& v) {
    if (t.constant) throwEval("Error, cannot assign to constant value.");
    if (t.value.isHandle()) throwEval("Unable to find appropriate'=' operator.");
    if (t.value.isNumber() && v.isNumber()) {
        t.value = Value::number(v.num().convertTo(t.value.num().kind));
        return;
    }
    t.value = v.clone(accounts());
}

Value Interpreter::binaryOp(Op op, const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        if (op == Op::Shl || op == Op::Shr) return shiftOp(op, a.num(), b.num());
        return numericOp(op, a.num(), b.num());
    }
    if (a.isString() && b.isString()) {
        const std::string& x = a.str();
        const std::string& y = b.str();
        switch (op) {
        case Op::Add: {
            checkString(x.size() + y.size());
            std::string s;
            s.reserve(x.size() + y.size());
            s += x;
            s += y;
            return makeString(std::move(s));
        }
        case Op::Eq: return Value::boolean(x == y);
        case Op::Ne: return Value::boolean(x != y);
        case Op::Lt: return Value::boolean(x < y);
        case Op::Le: return Value::boolean(x <= y);
        case Op::Gt: return Value::boolean(x > y);
        case Op::Ge: return Value::boolean(x >= y);
        default: break;
        }
    }
    if (a.isBool() && b.isBool()) {
        if (op == Op::Eq) return Value::boolean(a.asBool() == b.asBool());
        if (op == Op::Ne) return Value::boolean(a.asBool() != b.asBool());
    }
    if ((op == Op::Eq || op == Op::Ne) && a.type() == b.type() && (a.isVector() || a.isMap() || a.isPair())) {
        const bool same = sameElements(a, b, 0);
        return Value::boolean(op == Op::Eq ? same : !same);
    }
    noOperator(op);
}

// Vectors, maps and pairs are equal when their elements are, one by one
// (maps: the same keys in order, each with an equal value).
bool Interpreter::sameElements(const Value& a, const Value& b, int depth) {
    if (depth > 64) throwEval("Value nested too deeply to compare");
    auto equal = [&](const Value& x, const Value& y) {
        if (x.type() == y.type() && (x.isVector() || x.isMap() || x.isPair())) return sameElements(x, y, depth + 1);
        const Value r = binaryOp(Op::Eq, x, y);
        return r.isBool() && r.asBool();
    };
    if (a.isPair()) return equal(a.pairData().first->value, b.pairData().first->value) &&
                           equal(a.pairData().second->value, b.pairData().second->value);
    if (a.isVector()) {
        const VectorData& x = a.vec();
        const VectorData& y = b.vec();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i]->value, y[i]->value)) return false;
        return true;
    }
    const MapData& x = a.mapData();
    const MapData& y = b.mapData();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !equal(i->second->value, j->second->value)) return false;
    return true;
}

std::string Interpreter::toString(const Value& v, int depth) {
    if (depth > 64) throwEval("Value nested too deeply to print");
    switch (v.type()) {
    case Value::Type::Bool: return v.asBool() ? "true" : "false";
    case Value::Type::Number: return numberToString(v.num());
    case Value::Type::String: return v.str();
    case Value::Type::Vector: {
        std::string s = "[";
        const VectorData& d = v.vec();
        for (size_t i = 0; i < d.size(); ++i) {
            if (i) s += ", ";
            s += toString(d[i]->value, depth + 1);
            checkString(s.size());
        }
        return s + "]";
    }
    case Value::Type::Map: {
        std::string s = "[";
        bool first = true;
        for (const auto& kv : v.mapData()) {
            if (!first) s += ", ";
            first = false;
            s += "<" + kv.first + ", " + toString(kv.second->value, depth + 1) + ">";
            checkString(s.size());
        }
        return s + "]";
    }
    case Value::Type::Pair:
        return "<" + toString(v.pairData().first->value, depth + 1) + ", " +
               toString(v.pairData().second->value, depth + 1) + ">";
    case Value::Type::Error: return v.errorData().what;
    case Value::Type::Function: return "Function";
    case Value::Type::Handle: return v.handleData().cls;
    default: break;
    }
    throwEval("Error with function dispatch with function 'to_string'");
}

void Interpreter::limitAt(const char* reason, const Ctx& c, const Node* n) {
    const Position p = c.tree().where(n);
    ScriptException e;
    e.kind = ScriptException::Kind::Limit;
    e.reason = reason;
    e.line = p.line;
    e.col = p.col;
    throw e;
}

Ref Interpreter::eval(const Node* n, Ctx& c) {
    step(c, n);
    switch (n->kind) {
    case NodeKind::Literal: return c.tree().constant(n);
    case NodeKind::Block: return evalBlock(n, c);
    case NodeKind::Ident: return lookup(n, c);
    case NodeKind::Interp: return evalInterp(n, c);
    case NodeKind::VarDecl: return evalVarDecl(n, c);
    case NodeKind::GlobalDecl: return evalGlobalDecl(n, c);
    case NodeKind::Assign: return evalAssign(n, c);
    case NodeKind::Binary: return evalBinary(n, c);
    case NodeKind::And:
    case NodeKind::Or: return evalLogical(n, c);
    case NodeKind::Ternary:
    case NodeKind::If: return evalIf(n, c);
    case NodeKind::Unary: return evalUnary(n, c);
    case NodeKind::Call: return evalCall(n, c);
    case NodeKind::Method: return evalMethod(n, c);
    case NodeKind::Index: return evalIndex(n, c);
    case NodeKind::VectorLit: return evalVectorLit(n, c);
    case NodeKind::MapLit: return evalMapLit(n, c);
    case NodeKind::RangeLit: return evalRangeLit(n, c);
    case NodeKind::Lambda: return evalLambda(n, c);
    case NodeKind::Def: evalDef(n, c); return makeTemp(Value::none());
    case NodeKind::While: return evalWhile(n, c);
    case NodeKind::For: return evalFor(n, c);
    case NodeKind::ForRange: return evalForRange(n, c);
    case NodeKind::Switch: return evalSwitch(n, c);
    case NodeKind::Try: return evalTry(n, c);
    case NodeKind::Return: return evalReturn(n, c);
    case NodeKind::Break: c.flow = Flow::Break; return makeTemp(Value::none());
    case NodeKind::Continue: c.flow = Flow::Continue; return makeTemp(Value::none());
    case NodeKind::Noop: return makeTemp(Value::none());
    default: break;
    }
    failAt("Unexpected syntax node", c, n);
}

Ref Interpreter::evalLogical(const Node* n, Ctx& c) {
    bool a = condition(n->left(), c);
    if (n->kind == NodeKind::And ? !a : a) return makeTemp(Value::boolean(a));
    return makeTemp(Value::boolean(condition(n->right(), c)));
}

// An if statement, or the conditional operator (which always has both branches).
Ref Interpreter::evalIf(const Node* n, Ctx& c) {
    if (condition(n->condition(), c)) return eval(n->thenBranch(), c);
    if (const Node* otherwise = n->elseBranch()) return eval(otherwise, c);
    return makeTemp(Value::none());
}

Ref Interpreter::evalReturn(const Node* n, Ctx& c) {
    c.ret = n->initial() ? eval(n->initial(), c) : makeTemp(Value::nothing());
    c.flow = Flow::Return;
    return c.ret;
}

Ref Interpreter::evalInterp(const Node* n, Ctx& c) {
    std::string s;
    for (const auto& k : n->items()) {
        if (k->kind == NodeKind::Literal && c.tree().constant(k)->value.isString()) {
            s += c.tree().constant(k)->value.str();
        } else {
            Ref r = eval(k, c);
            s += toString(r->value);
        }
        checkString(s.size());
    }
    return makeTemp(makeString(std::move(s)));
}

Ref Interpreter::evalVarDecl(const Node* n, Ctx& c) {
    Value v;
    if (n->initial()) v = declCopy(eval(n->initial(), c));
    const std::string& name = c.tree().name(n);
    auto& vars = c.frame->vars;
    size_t from = c.frame->scopeMarks.empty() ? 0 : c.frame->scopeMarks.back();
    for (size_t i = from; i < vars.size(); ++i)
        if (vars[i].first == name) failAt("Variable redefined '" + name + "'", c, n);
    Ref box = makeVar(std::move(v));
    vars.emplace_back(name, box);
    return box;
}

Ref Interpreter::evalGlobalDecl(const Node* n, Ctx& c) {
    Value v;
    const bool hasInit = n->initial() != nullptr;
    if (hasInit) v = declCopy(eval(n->initial(), c));
    const std::string& name = c.tree().name(n);
    auto g = globals_.find(name);
    if (g != globals_.end()) {
        if (hasInit) {
            if (g->second->value.isHandle() || g->second->value.isUndef())
                g->second->value = std::move(v);
            else
                assign(*g->second, v);
        }
        return g->second;
    }
    Ref box = makeVar(std::move(v));
    globals_.emplace(name, box);
    return box;
}

Ref Interpreter::evalBinary(const Node* n, Ctx& c) {
    Ref a = eval(n->left(), c);
    Ref b = eval(n->right(), c);
    return at(c, n, [&] { return makeTemp(binaryOp(n->op(), a->value, b->value)); });
}

Ref Interpreter::evalVectorLit(const Node* n, Ctx& c) {
    auto d = newVector();
    checkContainer(n->itemCount());
    d->reserve(n->itemCount());
    for (const auto& k : n->items()) d->push_back(makeVar(eval(k, c)->value.clone(accounts())));
    return makeTemp(Value::vector(std::move(d)));
}

Ref Interpreter::evalMapLit(const Node* n, Ctx& c) {
    auto d = newMap();
    for (size_t i = 0; i + 1 < n->itemCount(); i += 2) {
        const Node* key = n->item(i);
        Ref k = eval(key, c);
        if (!k->value.isString()) failAt("Map keys must be strings", c, key);
        Ref v = eval(n->item(i + 1), c);
        (*d)[k->value.str()] = makeVar(v->value.clone(accounts()));
    }
    return makeTemp(Value::map(std::move(d)));
}

Ref Interpreter::evalRangeLit(const Node* n, Ctx& c) {
    Ref lo = eval(n->from(), c), hi = eval(n->to(), c);
    if (!lo->value.isNumber() || !hi->value.isNumber() || lo->value.num().isFloating() ||
        hi->value.num().isFloating())
        failAt("Range bounds must be integers", c, n);
    int64_t a = lo->value.num().asInt64(), b = hi->value.num().asInt64();
    auto d = newVector();
    if (b >= a) {
        checkContainer(uint64_t(b - a) + 1);
        charge(c, uint64_t(b - a + 1));
        NumKind k = commonKind(lo->value.num().kind, hi->value.num().kind);
        for (int64_t i = a; i <= b; ++i) d->push_back(makeVar(Value::number(Number::of(k, i))));
    }
    return makeTemp(Value::vector(std::move(d)));
}

Ref Interpreter::evalWhile(const Node* n, Ctx& c) {
    while (condition(n->condition(), c)) {
        eval(n->loopBody(), c);
        if (c.flow == Flow::Break) {
            c.flow = Flow::Normal;
            break;
        }
        if (c.flow == Flow::Continue) c.flow = Flow::Normal;
        if (c.flow == Flow::Return) break;
    }
    return makeTemp(Value::none());
}

Ref Interpreter::evalBlock(const Node* n, Ctx& c) {
    Ref last;
    if (n->flag()) {
        ScopeGuard sg(*c.frame);
        for (const auto& k : n->items()) {
            last = eval(k, c);
            if (c.flow != Flow::Normal) break;
        }
    } else {
        for (const auto& k : n->items()) {
            last = eval(k, c);
            if (c.flow != Flow::Normal) break;
        }
    }
    return last ? last : makeTemp(Value::none());
}

Ref Interpreter::evalAssign(const Node* n, Ctx& c) {
    const Node* target = n->target();
    Ref t;
    if (target->kind == NodeKind::Index) {
        step(c, target);
        Ref obj = eval(target->indexed(), c);
        Ref idx = eval(target->index(), c);
        if (obj->value.isString()) {
            Ref v = eval(n->source(), c);
            return assignCharAt(c, n, obj, idx, v->value);
        }
        t = indexInto(c, target, obj, idx);
    } else {
        t = eval(target, c);
    }
    Ref v = eval(n->source(), c);
    const Op op = n->op();
    return at(c, n, [&]() -> Ref {
        if (op == Op::None) {
            assign(*t, v->value);
            return t;
        }
        if (t->constant) throwEval("Error, cannot assign to constant value.");
        Value& tv = t->value;
        if (op == Op::Add && tv.isString()) {
            // In place, so that building a string piece by piece stays linear.
            if (v->value.isString()) {
                checkString(tv.str().size() + v->value.str().size());
                charge(c, v->value.str().size() >> 4);
                tv.str(accounts()) += v->value.str();
                tv.strChanged(accounts());
                return t;
            }
            if (v->value.isNumber() && v->value.num().kind == NumKind::Char) {
                checkString(tv.str().size() + 1);
                tv.str(accounts()) += char(v->value.num().i);
                tv.strChanged(accounts());
                return t;
            }
        }
        if (tv.isHandle()) throwEval("Unable to find appropriate'=' operator.");
        Value r = binaryOp(op, tv, v->value);
        if (tv.isNumber() && r.isNumber())
            tv = Value::number(r.num().convertTo(tv.num().kind));
        else
            tv = std::move(r);
        return t;
    });
}

Ref Interpreter::evalUnary(const Node* n, Ctx& c) {
    const Op op = n->op();
    Ref r = eval(n->operand(), c);
    const Value& v = r->value;
    auto fail = [&]() {
        failAt(std::string("Error with prefix operator evaluation: '") + opText(op) + "'", c, n);
    };
    switch (op) {
    case Op::Not:
        if (!v.isBool()) fail();
        return makeTemp(Value::boolean(!v.asBool()));
    case Op::Neg:
    case Op::Plus:
    case Op::Compl: {
        if (!v.isNumber()) fail();
        Number x = v.num();
        if (x.isFloating()) {
            if (op == Op::Compl) fail();
            return makeTemp(Value::number(Number::ofDouble(x.kind, op == Op::Neg ? -x.d : x.d)));
        }
        NumKind k = promote(x.kind);
        x = x.convertTo(k);
        if (op == Op::Neg) return makeTemp(Value::number(Number::ofUnsigned(k, 0 - x.u)));
        if (op == Op::Compl) return makeTemp(Value::number(Number::ofUnsigned(k, ~x.u)));
        return makeTemp(Value::number(x));
    }
    case Op::Inc:
    case Op::Dec: {
        if (!v.isNumber()) fail();
        if (r->constant) failAt("Error, cannot assign to constant value.", c, n);
        Number x = v.num();
        if (x.isFloating())
            r->value = Value::number(Number::ofDouble(x.kind, x.d + (op == Op::Inc ? 1 : -1)));
        else
            r->value = Value::number(Number::ofUnsigned(x.kind, op == Op::Inc ? x.u + 1 : x.u - 1));
        return r;
    }
    default: break;
    }
    fail();
    return r;
}

Ref Interpreter::callValue(const Value& fn, std::vector<Ref>& args, Ctx& c, const std::string& name) {
    if (!fn.isFunction()) throwEval("'" + name + "' is not a function.");
    // Shares ownership for the length of the call, because the script may overwrite the variable
    // that held the function.
    std::shared_ptr<FunctionValue> fv = fn.func();
    return dispatch(*fv, args, c, nullptr);
}

Ref Interpreter::evalCall(const Node* n, Ctx& c) {
    std::vector<Ref> args;
    args.reserve(n->argumentCount());
    for (size_t i = 0; i < n->argumentCount(); ++i) args.push_back(eval(n->argument(i), c));
    const Node* callee = n->callee();
    return at(c, n, [&]() -> Ref {
        if (callee->kind == NodeKind::Ident) {
            const std::string& name = c.tree().name(callee);
            if (Ref* var = findVar(name, c)) {
                Value fn = (*var)->value;
                return callValue(fn, args, c, name);
            }
            auto f = functions_.find(name);
            if (f == functions_.end()) throwEval("Can not find object: " + name);
            std::shared_ptr<FunctionValue> fv = f->second;
            return dispatch(*fv, args, c, n);
        }
        Ref f = eval(callee, c);
        return callValue(f->value, args, c, "(expression)");
    });
}

Ref Interpreter::evalMethod(const Node* n, Ctx& c) {
    std::vector<Ref> args;
    args.reserve(n->itemCount());
    for (const auto& k : n->items()) args.push_back(eval(k, c));  // the receiver, then the arguments
    const std::string& name = c.tree().name(n);
    return at(c, n, [&]() -> Ref {
        auto f = functions_.find(name);
        if (f != functions_.end()) {
            std::shared_ptr<FunctionValue> fv = f->second;
            return dispatch(*fv, args, c, n);
        }
        if (Ref* var = findVar(name, c)) {
            Value fn = (*var)->value;
            if (fn.isFunction()) return callValue(fn, args, c, name);
        }
        throwEval("'" + name + "' is not a function.");
    });
}

Ref Interpreter::evalIndex(const Node* n, Ctx& c) {
    Ref obj = eval(n->indexed(), c);
    Ref idx = eval(n->index(), c);
    return indexInto(c, n, obj, idx);
}

// s[i] = x (and s[i] op= x): the character at i of a string variable.
Ref Interpreter::assignCharAt(const Ctx& c, const Node* n, const Ref& str, const Ref& idx, const Value& v) {
    const Op op = n->op();
    return at(c, n, [&]() -> Ref {
        if (str->constant) throwEval("Error, cannot assign to constant value.");
        if (!idx->value.isNumber()) throwEval("Can not find appropriate '[]' operator.");
        const uint64_t i = idx->value.num().convertTo(NumKind::ULong).u;
        std::string& s = str->value.str(accounts());
        if (i >= s.size())
            throwNative("basic_string::at: __n (which is " + std::to_string(i) + ") >= this->size() (which is " +
                        std::to_string(s.size()) + ")");
        Value now = Value::number(Number::of(NumKind::Char, int8_t(s[i])));
        if (op == Op::None) {
            if (!v.isNumber()) throwEval("Unable to find appropriate'=' operator.");
            now = Value::number(v.num().convertTo(NumKind::Char));
        } else {
            const Value r = binaryOp(op, now, v);
            if (!r.isNumber()) noOperator(op);
            now = Value::number(r.num().convertTo(NumKind::Char));
        }
        s[i] = char(now.num().i);
        return makeTemp(now);
    });
}

Ref Interpreter::indexInto(const Ctx& c, const Node* n, const Ref& obj, const Ref& idx) {
    const Value& o = obj->value;
    return at(c, n, [&]() -> Ref {
        if (o.isVector()) {
            if (!idx->value.isNumber()) throwEval("Can not find appropriate '[]' operator.");
            uint64_t i = idx->value.num().convertTo(NumKind::ULong).u;
            VectorData& d = o.vec();
            if (i >= d.size())
                throwNative("vector::_M_range_check: __n (which is " + std::to_string(i) +
                            ") >= this->size() (which is " + std::to_string(d.size()) + ")");
            return d[i];
        }
        if (o.isMap()) {
            if (!idx->value.isString()) throwEval("Can not find appropriate '[]' operator.");
            MapData& d = o.mapData();
            auto it = d.find(idx->value.str());
            if (it != d.end()) return it->second;
            checkContainer(d.size() + 1);
            Ref box = makeVar(Value());
            d.emplace(idx->value.str(), box);
            return box;
        }
        if (o.isString()) {
            if (!idx->value.isNumber()) throwEval("Can not find appropriate '[]' operator.");
            uint64_t i = idx->value.num().convertTo(NumKind::ULong).u;
            const std::string& s = o.str();
            if (i >= s.size())
                throwNative("basic_string::at: __n (which is " + std::to_string(i) + ") >= this->size() (which is " +
                            std::to_string(s.size()) + ")");
            return makeTemp(Value::number(Number::of(NumKind::Char, int8_t(s[i]))));
        }
        throwEval("Can not find appropriate '[]' operator.");
    });
}

Ref Interpreter::evalFor(const Node* n, Ctx& c) {
    ScopeGuard sg(*c.frame);
    eval(n->forInit(), c);
    const Node* cond = n->condition();
    for (;;) {
        if (cond->kind != NodeKind::Noop && !condition(cond, c)) break;
        eval(n->loopBody(), c);
        if (c.flow == Flow::Break) {
            c.flow = Flow::Normal;
            break;
        }
        if (c.flow == Flow::Continue) c.flow = Flow::Normal;
        if (c.flow == Flow::Return) break;
        eval(n->forStep(), c);
    }
    return makeTemp(Value::none());
}

// One pass of a ranged for's body with the loop variable bound to item;
// false when the loop ends.
bool Interpreter::forBody(const Node* n, Ref item, Ctx& c) {
    ScopeGuard sg(*c.frame);
    c.frame->vars.emplace_back(c.tree().name(n), std::move(item));
    eval(n->loopBody(), c);
    if (c.flow == Flow::Break) {
        c.flow = Flow::Normal;
        return false;
    }
    if (c.flow == Flow::Continue) c.flow = Flow::Normal;
    return c.flow != Flow::Return;
}

void Interpreter::forEachInMap(const Node* n, const Value& m, Ctx& c) {
    std::vector<std::pair<std::string, Ref>> items(m.mapData().begin(), m.mapData().end());
    charge(c, items.size());
    for (auto& kv : items) {
        Ref key = std::make_shared<Box>(accounts(), makeString(kv.first), true, false);
        if (!forBody(n, makeVar(Value::pair(accounts(), std::move(key), kv.second)), c)) break;
    }
}

void Interpreter::forEachInString(const Node* n, const Value& str, Ctx& c) {
    // A copy, so the body can modify the string variable without disturbing the loop.
    std::string s = str.str();
    for (char ch : s)
        if (!forBody(n, makeVar(Value::number(Number::of(NumKind::Char, int8_t(ch)))), c)) break;
}

Ref Interpreter::evalForRange(const Node* n, Ctx& c) {
    Value cv = eval(n->range(), c)->value;  // keeps the container alive while the body runs
    if (cv.isVector()) {
        for (size_t i = 0; i < cv.vec().size(); ++i)
            if (!forBody(n, cv.vec()[i], c)) break;
    } else if (cv.isMap()) {
        forEachInMap(n, cv, c);
    } else if (cv.isString()) {
        forEachInString(n, cv, c);
    } else {
        failAt("Ranged for needs a container", c, n);
    }
    return makeTemp(Value::none());
}

Ref Interpreter::evalSwitch(const Node* n, Ctx& c) {
    Ref v = eval(n->subject(), c);
    bool matched = false;
    for (size_t i = 0; i < n->clauseCount(); ++i) {
        const Node* k = n->clause(i);
        if (k->kind == NodeKind::Case && !matched) {
            Ref e = eval(k->caseValue(), c);
            Value eq;
            try {
                eq = binaryOp(Op::Eq, v->value, e->value);
            } catch (ScriptException& ex) {
                if (!ex.line) {
                    const Position p = c.tree().where(k);
                    ex.line = p.line;
                    ex.col = p.col;
                }
                throw;
            }
            matched = eq.isBool() && eq.asBool();
        } else if (k->kind == NodeKind::Default) {
            matched = true;
        }
        if (matched) {
            eval(k->clauseBody(), c);
            if (c.flow == Flow::Break) {
                c.flow = Flow::Normal;
                break;
            }
            if (c.flow != Flow::Normal) break;
        }
    }
    return makeTemp(Value::none());
}

Ref Interpreter::evalTry(const Node* n, Ctx& c) {
    const Node* fin = n->finallyBlock();
    auto runFinally = [&]() {
        if (!fin) return;
        Flow saved = c.flow;
        Ref savedRet = c.ret;
        c.flow = Flow::Normal;
        eval(fin, c);
        if (c.flow == Flow::Normal) {
            c.flow = saved;
            c.ret = savedRet;
        }
    };
    Ref result;
    try {
        result = eval(n->tryBody(), c);
    } catch (const ScriptException& e) {
        if (e.kind == ScriptException::Kind::Limit) throw;
        Value caught;
        if (e.kind == ScriptException::Kind::Thrown) {
            caught = e.thrown;
        } else {
            ErrorObject obj;
            obj.evalError = e.kind == ScriptException::Kind::Eval;
            obj.reason = e.reason;
            obj.what = e.reason;
            caught = Value::error(obj);
        }
        bool handled = false;
        try {
            for (size_t i = 0; i < n->catchCount() && !handled; ++i) {
                const Node* k = n->catchClause(i);
                const Signature* typed = c.tree().signature(k);
                if (typed && !typed->params.empty() && !isType(caught, typed->params[0].type)) continue;
                handled = true;
                ScopeGuard sg(*c.frame);
                const std::string& name = c.tree().name(k);
                if (!name.empty()) c.frame->vars.emplace_back(name, makeVar(caught));
                result = eval(k->clauseBody(), c);
            }
        } catch (const ScriptException& inner) {
            if (inner.kind != ScriptException::Kind::Limit) runFinally();
            throw;
        }
        if (!handled) {
            runFinally();
            throw;
        }
    }
    runFinally();
    return result ? result : makeTemp(Value::none());
}

Ref Interpreter::evalLambda(const Node* n, Ctx& c) {
    auto f = std::make_shared<Callable>(accounts());
    f->kind = Callable::Kind::Script;
    f->name = "__lambda";
    f->program = c.program ? *c.program : nullptr;
    const Signature& sig = *c.tree().signature(n);
    f->body = n->body();
    for (const Param& p : sig.params) {
        f->paramNames.push_back(p.name);
        f->types.push_back(typeFromName(p.type));
        if (!p.type.empty()) f->typed = true;
    }
    f->minArgs = f->maxArgs = int(sig.params.size());
    for (const std::string& name : sig.captures) {
        Ref* r = findVar(name, c);
        if (!r) failAt("Can not find object: " + name, c, n);
        f->captures.emplace_back(name, *r);
    }
    auto fv = newFunctionValue();
    fv->name = f->name;
    fv->overloads.push_back(std::move(f));
    if (!sig.captures.empty()) {
        if (lambdas_.size() > lambdasCompactAt_) {
            size_t out = 0;
            for (auto& w : lambdas_)
                if (!w.expired()) lambdas_[out++] = w;
            lambdas_.resize(out);
            lambdasCompactAt_ = 2 * out + 4096;
        }
        lambdas_.push_back(fv);
    }
    return makeTemp(Value::function(std::move(fv)));
}

void Interpreter::evalDef(const Node* n, Ctx& c) {
    auto f = std::make_shared<Callable>(accounts());
    f->kind = Callable::Kind::Script;
    f->name = c.tree().name(n);
    f->program = c.program ? *c.program : nullptr;
    const Signature& sig = *c.tree().signature(n);
    f->body = n->body();
    f->guard = n->guard();
    for (const Param& p : sig.params) {
        f->paramNames.push_back(p.name);
        f->types.push_back(typeFromName(p.type));
        if (!p.type.empty()) f->typed = true;
    }
    f->minArgs = f->maxArgs = int(sig.params.size());
    const Position site = c.tree().where(n);
    addOverload(c.tree().name(n), std::move(f), &site);
}

}  // namespace qv::script
