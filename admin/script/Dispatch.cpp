// Overload resolution and calls: which overload of a function the
// arguments fit (typed parameters, handle classes and their bases, the
// conversion of numbers), and the call itself, native or script.
#include <new>
#include <stdexcept>

#include "admin/script/Interpreter.h"

namespace qv::script {

ParamType Interpreter::typeFromName(const std::string& t) const {
    if (t.empty() || t == "Object" || t == "auto" || t == "var") return ParamType::any();
    static const struct {
        const char* name;
        NumKind k;
    } nums[] = {{"int", NumKind::Int},          {"int32_t", NumKind::Int},          {"unsigned_int", NumKind::UInt},
                {"uint32_t", NumKind::UInt},     {"long", NumKind::Long},            {"int64_t", NumKind::Long},
                {"unsigned_long", NumKind::ULong}, {"size_t", NumKind::ULong},       {"uint64_t", NumKind::ULong},
                {"long_long", NumKind::LongLong}, {"unsigned_long_long", NumKind::ULongLong},
                {"double", NumKind::Double},     {"float", NumKind::Float},          {"char", NumKind::Char}};
    for (const auto& e : nums)
        if (t == e.name) return ParamType::num(e.k);
    if (t == "bool") return ParamType::boolean();
    if (t == "string") return ParamType::string();
    if (t == "wxString") return ParamType::text();
    ParamType p;
    if (t == "Vector") p.kind = ParamType::Kind::Vector;
    else if (t == "Map") p.kind = ParamType::Kind::Map;
    else if (t == "Function") p.kind = ParamType::Kind::Function;
    else return ParamType::handle(t, true);
    return p;
}

bool Interpreter::handleMatches(const Handle& h, const std::string& cls) const {
    if (h.cls == cls) return true;
    // Only the relations registered directly count, as in the dialog's
    // original engine (a text control is not a window base there).
    auto b = bases_.find(h.cls);
    if (b == bases_.end()) return false;
    for (const auto& base : b->second)
        if (base == cls) return true;
    return false;
}

bool Interpreter::isType(const Value& v, const std::string& name) const {
    if (v.typeName() == name) return true;
    if (v.isHandle()) return handleMatches(v.handleData(), name);
    if (v.isNumber()) {
        ParamType p = typeFromName(name);
        return p.kind == ParamType::Kind::Number && p.number == v.num().kind;
    }
    if (name == "Object") return true;
    return false;
}

namespace {
Value::Type valueTypeOf(ParamType::Kind k) {
    switch (k) {
    case ParamType::Kind::Bool: return Value::Type::Bool;
    case ParamType::Kind::String: return Value::Type::String;
    case ParamType::Kind::Text: return Value::Type::Text;
    case ParamType::Kind::Vector: return Value::Type::Vector;
    case ParamType::Kind::Map: return Value::Type::Map;
    case ParamType::Kind::Function: return Value::Type::Function;
    case ParamType::Kind::Number: return Value::Type::Number;
    case ParamType::Kind::Handle: return Value::Type::Handle;
    case ParamType::Kind::Any: break;
    }
    return Value::Type::Undef;
}
}  // namespace

// 0: every argument fits as it is; 1: fits once numbers are converted;
// -1: does not fit.
int Interpreter::matchCost(const Callable& f, const std::vector<Ref>& args) const {
    if (!f.typed) return 0;
    int cost = 0;
    for (size_t i = 0; i < args.size() && i < f.types.size(); ++i) {
        const ParamType& p = f.types[i];
        const Value& v = args[i]->value;
        switch (p.kind) {
        case ParamType::Kind::Any: break;
        case ParamType::Kind::Number:
            if (!v.isNumber()) return -1;
            if (v.num().kind != p.number) cost = 1;
            break;
        case ParamType::Kind::Handle:
            if (!v.isHandle() || !handleMatches(v.handleData(), p.cls)) return -1;
            if (v.handleData().id == 0 && !p.nullable) return -1;
            break;
        default:
            if (v.type() != valueTypeOf(p.kind)) return -1;
            break;
        }
    }
    return cost;
}

bool Interpreter::callable(const FunctionValue& fv, const std::vector<Ref>& args) {
    int n = int(args.size());
    for (const auto& f : fv.overloads)
        if (n >= f->minArgs && n <= f->maxArgs && matchCost(*f, args) >= 0) return true;
    return false;
}

Ref Interpreter::invokeNative(const Callable& f, std::vector<Ref>& args) {
    std::vector<Value> vals;
    vals.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        const ParamType& p = f.types[i];
        const Value& v = args[i]->value;
        if (p.kind == ParamType::Kind::Number && v.num().kind != p.number)
            vals.push_back(Value::number(v.num().convertTo(p.number)));
        else
            vals.push_back(v);
    }
    NativeArgs na(engine_, vals);
    Value r;
    try {
        r = f.native(na);
    } catch (const ScriptException&) {
        throw;
    } catch (const std::bad_alloc&) {
        throwLimit("Out of memory");
    } catch (const std::exception& e) {
        throwNative(e.what());
    } catch (...) {
        throwNative("Unknown error in function '" + f.name + "'");
    }
    // What the native made for the script counts at once.
    accounts().adopt(r);
    if (memoryBudget()->over()) throwLimit("Memory limit reached");
    return makeTemp(std::move(r));
}

bool Interpreter::invoke(const Callable& f, std::vector<Ref>& args, Ctx& c, Ref& out) {
    switch (f.kind) {
    case Callable::Kind::Builtin: out = f.builtin(*this, c, args, f.name); return true;
    case Callable::Kind::Native: out = invokeNative(f, args); return true;
    case Callable::Kind::Script: break;
    }
    const CallLevel level(*this);
    Frame frame;
    frame.vars.reserve(f.captures.size() + args.size() + 4);
    for (const auto& cap : f.captures) frame.vars.push_back(cap);
    for (size_t i = 0; i < args.size(); ++i) {
        Ref a = args[i];
        const ParamType& p = f.types[i];
        if (p.kind == ParamType::Kind::Number && a->value.num().kind != p.number)
            a = makeVar(Value::number(a->value.num().convertTo(p.number)));
        frame.vars.emplace_back(f.paramNames[i], std::move(a));
    }
    Ctx inner{&frame, c.entry, &f.program};
    if (f.guard) {
        Ref g = eval(f.guard, inner);
        if (!g->value.isBool()) {
            const Position at = inner.tree().where(f.guard);
            throwEval("Guard did not evaluate to a bool", at.line, at.col);
        }
        if (!g->value.asBool()) return false;
    }
    Ref r = eval(f.body, inner);
    if (inner.flow == Flow::Return) r = inner.ret;
    out = makeTemp(r ? r->value : Value::none());
    return true;
}

Ref Interpreter::dispatch(const FunctionValue& fv, std::vector<Ref>& args, Ctx& c, const Node* site) {
    (void)site;
    int n = int(args.size());
    bool arity = false;
    for (const auto& f : fv.overloads)
        if (n >= f->minArgs && n <= f->maxArgs) arity = true;
    if (!arity) noArity(fv.name);
    for (const Ref& a : args)
        if (a->value.isNothing()) noValue(fv.name);
    Ref out;
    const Callable* convertible = nullptr;
    int convertibleCount = 0;
    for (const auto& f : fv.overloads) {
        if (n < f->minArgs || n > f->maxArgs) continue;
        int cost = matchCost(*f, args);
        if (cost == 0) {
            if (invoke(*f, args, c, out)) return out;
        } else if (cost == 1) {
            convertible = f.get();
            ++convertibleCount;
        }
    }
    if (convertibleCount == 1 && invoke(*convertible, args, c, out)) return out;
    noMatch(fv, n);
}

void Interpreter::noValue(const std::string& name) {
    throwEval("Error with function dispatch with function '" + name + "'");
}

void Interpreter::noArity(const std::string& name) {
    throwEval("Function dispatch arity mismatch with function '" + name + "'");
}

void Interpreter::noMatch(const FunctionValue& fv, int n) {
    int natives = 0;
    bool onlyScript = true;
    for (const auto& f : fv.overloads) {
        if (n < f->minArgs || n > f->maxArgs) continue;
        if (f->kind != Callable::Kind::Script) onlyScript = false;
        ++natives;
    }
    if (onlyScript) throwEval("Guard evaluation failed with function '" + fv.name + "'");
    if (natives == 1) throwEval("Error calling function '" + fv.name + "'");
    throwEval("Error with function dispatch with function '" + fv.name + "'");
}

}  // namespace qv::script
