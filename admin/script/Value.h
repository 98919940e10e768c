// Values of the administration script language: numbers of every C++ kind,
// byte strings, toolkit text, containers, functions, window handles and
// error objects.  Variables and container elements hold values in boxes that
// are shared by reference, which is how parameters and captures alias.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/script/MemoryBudget.h"
#include "admin/script/Numbers.h"

namespace qv::script {

struct Box;
using Ref = std::shared_ptr<Box>;

// Containers can nest without bound; freeing a deep nest recursively would
// overflow the stack, so containers freed while another one is being freed
// wait in a list and are freed one after the other.
template <typename T>
struct DeferredDelete {
    void operator()(T* p) const {
        thread_local bool active = false;
        thread_local std::vector<T*> pending;
        if (active) {
            pending.push_back(p);
            return;
        }
        active = true;
        delete p;
        while (!pending.empty()) {
            T* next = pending.back();
            pending.pop_back();
            delete next;
        }
        active = false;
    }
};

struct Callable;
struct FunctionValue;
class EngineAccounts;

using VectorData = std::vector<Ref>;
using MapData = std::map<std::string, Ref>;

struct PairData {
    Ref first;
    Ref second;
};

// A window or tokenizer the host knows by id; id 0 is the "none" result of
// a lookup that found nothing.
struct Handle {
    std::string cls;
    uint64_t id = 0;
};

// What a catch block receives for an error raised by a native function or
// by the interpreter itself.
struct ErrorObject {
    bool evalError = false;  // interpreter error (has reason()) or native one
    std::string what;
    std::string reason;
};

class Value {
public:
    // Nothing is what a bare `return` gives: no function accepts it.
    enum class Type : uint8_t { Undef, Void, Bool, Number, String, Text, Vector, Map, Pair, Function, Handle, Error, Nothing };

    Value() = default;
    static Value undef() { return Value(); }
    static Value none() { Value v; v.type_ = Type::Void; return v; }
    static Value nothing() { Value v; v.type_ = Type::Nothing; return v; }
    static Value boolean(bool b) { Value v; v.type_ = Type::Bool; v.b_ = b; return v; }
    static Value number(const Number& n) { Value v; v.type_ = Type::Number; v.n_ = n; return v; }
    static Value integer(int32_t i) { return number(Number::ofInt(i)); }
    static Value sizeValue(uint64_t s) { return number(Number::ofUnsigned(NumKind::ULong, s)); }
    static Value ulong(uint64_t s) { return number(Number::ofUnsigned(NumKind::ULong, s)); }
    static Value dbl(double d) { return number(Number::ofDouble(NumKind::Double, d)); }
    // A string or text of the host's: it counts in no engine's accounts
    // until an engine takes it in (EngineAccounts::adopt).
    static Value string(std::string s);
    static Value text(std::string utf8);
    // One an engine makes: it counts in that engine's accounts.
    static Value string(EngineAccounts& accounts, std::string s);
    static Value vector(std::shared_ptr<VectorData> v);
    static Value map(std::shared_ptr<MapData> m);
    static Value pair(EngineAccounts& accounts, Ref a, Ref b);
    static Value function(std::shared_ptr<FunctionValue> f);
    static Value handle(std::string cls, uint64_t id);
    static Value error(ErrorObject e);

    Type type() const { return type_; }
    bool isUndef() const { return type_ == Type::Undef; }
    bool isVoid() const { return type_ == Type::Void; }
    bool isNothing() const { return type_ == Type::Nothing; }
    bool isBool() const { return type_ == Type::Bool; }
    bool isNumber() const { return type_ == Type::Number; }
    bool isString() const { return type_ == Type::String; }
    bool isText() const { return type_ == Type::Text; }
    bool isVector() const { return type_ == Type::Vector; }
    bool isMap() const { return type_ == Type::Map; }
    bool isPair() const { return type_ == Type::Pair; }
    bool isFunction() const { return type_ == Type::Function; }
    bool isHandle() const { return type_ == Type::Handle; }
    bool isError() const { return type_ == Type::Error; }

    bool asBool() const { return b_; }
    const Number& num() const { return n_; }
    Number& num() { return n_; }
    // For a string or a text (both hold UTF-8 or raw bytes).  The text to
    // change is had from the engine that changes it: a text shared with
    // other values is copied first, in that engine's accounts.  After
    // changing it, call strChanged() so that the budget it is held against
    // sees its new size.
    const std::string& str() const;
    std::string& str(EngineAccounts& accounts);
    void strChanged(EngineAccounts& accounts);
    VectorData& vec() const;
    MapData& mapData() const;
    const PairData& pairData() const;
    std::shared_ptr<FunctionValue> func() const;
    const Handle& handleData() const;
    const ErrorObject& errorData() const;

    int64_t asInt64() const { return n_.asInt64(); }
    double asDouble() const { return n_.asDouble(); }

    // The value a `var` declaration or a container insert stores: strings
    // and numbers by value, containers as a new container of the same
    // element boxes (shallow), made in the given accounts.
    Value clone(EngineAccounts& accounts) const;

    std::string typeName() const;

private:
    friend class EngineAccounts;
    static Value make(Type t, std::shared_ptr<void> p);
    Type type_ = Type::Undef;
    bool b_ = false;
    Number n_;
    std::shared_ptr<void> p_;  // string, vector, map, pair, function, handle, error
};

// What one box and its slot in a container weigh in a memory budget.
constexpr uint64_t kBoxBytes = 96;

struct ContainerRegistry;

// The accounts of one engine: the values it has alive, the work done outside
// its steps, its memory budget and its containers.  The engine owns them;
// values still alive when the engine goes keep them until the last one goes,
// so that freeing a value late always charges a live object.  Whatever makes
// a value for an engine is given that engine's accounts; nothing finds them
// through the thread.  One thread uses an engine at a time.
class EngineAccounts;

// What one value holds in its engine's accounts (a box, a function); given
// back when it goes.
class AccountsCharge {
public:
    AccountsCharge(EngineAccounts* accounts, uint64_t units);
    ~AccountsCharge();
    AccountsCharge(const AccountsCharge&) = delete;
    AccountsCharge& operator=(const AccountsCharge&) = delete;
    EngineAccounts* accounts() const { return accounts_; }

private:
    EngineAccounts* accounts_;
    uint64_t units_;
};

struct Box {
    // A constant of the script text: part of the program, bounded by the
    // text's length, not a value the script holds.
    struct ProgramConstant {};

    Value value;
    bool constant = false;  // a literal: assigning to it is an error
    bool lvalue = false;    // a variable or a container element
    // Counts among the live values of these accounts.
    Box(EngineAccounts& accounts, Value v, bool isConst = false, bool isLvalue = false);
    Box(Value v, ProgramConstant) : value(std::move(v)), constant(true), accounts_(nullptr) {}
    Box(const Box&) = delete;
    Box& operator=(const Box& o) {  // (the accounts it counts in stay its own)
        value = o.value;
        constant = o.constant;
        lvalue = o.lvalue;
        return *this;
    }
    ~Box();

private:
    EngineAccounts* accounts_;  // null: counts among no engine's live values
};

// Containers and pairs an engine makes are noted here, so that the engine
// can break reference cycles between them when it goes away.
struct ContainerRegistry {
    std::vector<std::weak_ptr<VectorData>> vectors;
    std::vector<std::weak_ptr<MapData>> maps;
    std::vector<std::weak_ptr<PairData>> pairs;
    size_t compactAt = 4096;
    void note(const std::shared_ptr<VectorData>& v) { vectors.push_back(v), noted(); }
    void note(const std::shared_ptr<MapData>& m) { maps.push_back(m), noted(); }
    void note(const std::shared_ptr<PairData>& p) { pairs.push_back(p), noted(); }
    void noted();
    void compact();
    // Empties every container still alive.
    void clearAll();
};
class EngineAccounts {
public:
    explicit EngineAccounts(std::shared_ptr<MemoryBudget> budget) : budget(std::move(budget)) {}
    EngineAccounts(const EngineAccounts&) = delete;
    EngineAccounts& operator=(const EngineAccounts&) = delete;

    // Made by the engine, handed back by it when it goes: freed then, or by
    // the last value that still counts in it.
    static EngineAccounts* open(std::shared_ptr<MemoryBudget> budget) { return new EngineAccounts(std::move(budget)); }
    void close() {
        closed_ = true;
        if (liveUnits == 0) delete this;
    }
    void charge(uint64_t units) { liveUnits += units; }
    void release(uint64_t units) {
        liveUnits -= units;
        if (liveUnits == 0 && closed_) delete this;
    }
    uint64_t takeCopiedBytes() {
        const uint64_t n = copiedBytes;
        copiedBytes = 0;
        return n;
    }
    // A value made outside these accounts (by the host, or the parser)
    // joins them when the engine takes it in: a string or text that counts
    // in no budget yet is held against this one from then on, and making it
    // counts as work done in the entry.
    void adopt(const Value& v);

    uint64_t liveUnits = 0;    // boxes alive, functions weigh more
    uint64_t copiedBytes = 0;  // work done outside the steps (strings made or copied)
    // Strings made while the engine runs are held against this budget until
    // they go.
    std::shared_ptr<MemoryBudget> budget;
    ContainerRegistry registry;

private:
    ~EngineAccounts() = default;
    bool closed_ = false;
};

inline AccountsCharge::AccountsCharge(EngineAccounts* accounts, uint64_t units) : accounts_(accounts), units_(units) {
    if (accounts_) accounts_->charge(units_);
}
inline AccountsCharge::~AccountsCharge() {
    if (accounts_) accounts_->release(units_);
}

inline Box::Box(EngineAccounts& accounts, Value v, bool isConst, bool isLvalue)
    : value(std::move(v)), constant(isConst), lvalue(isLvalue), accounts_(&accounts) {
    accounts_->charge(1);
}
inline Box::~Box() {
    if (accounts_) accounts_->release(1);
}

// New empty containers (freed without deep recursion), noted in the
// accounts of the engine that makes them.
std::shared_ptr<VectorData> newVector(EngineAccounts& accounts);
std::shared_ptr<MapData> newMap(EngineAccounts& accounts);


}  // namespace qv::script
