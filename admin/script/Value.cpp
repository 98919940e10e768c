#include "admin/script/Value.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace qv::script {

namespace {
thread_local uint64_t copiedBytes = 0;

// A string's bytes, held against the budget of the engine that made it.
struct StringData {
    std::string s;
    BudgetShare share;
    explicit StringData(std::string text)
        : s(std::move(text)), share(currentBudget ? *currentBudget : nullptr, weight()) {}
    uint64_t weight() const { return sizeof(StringData) + s.capacity(); }
};

int bitsOf(NumKind k) {
    switch (k) {
    case NumKind::Char: return 8;
    case NumKind::Int:
    case NumKind::UInt: return 32;
    default: return 64;
    }
}

}  // namespace

bool Number::isSigned() const {
    switch (kind) {
    case NumKind::Char:
    case NumKind::Int:
    case NumKind::Long:
    case NumKind::LongLong:
    case NumKind::Float:
    case NumKind::Double: return true;
    default: return false;
    }
}

Number Number::of(NumKind k, int64_t v) {
    Number n;
    n.kind = k;
    if (k == NumKind::Float || k == NumKind::Double) {
        n.d = k == NumKind::Float ? double(float(v)) : double(v);
        return n;
    }
    uint64_t u = uint64_t(v);
    switch (k) {
    case NumKind::Char: n.i = int8_t(uint8_t(u)); break;
    case NumKind::Int: n.i = int32_t(uint32_t(u)); break;
    case NumKind::UInt: n.u = uint32_t(u); break;
    default: n.u = u; break;
    }
    return n;
}

Number Number::ofUnsigned(NumKind k, uint64_t v) {
    if (k == NumKind::Float || k == NumKind::Double) {
        Number n;
        n.kind = k;
        n.d = k == NumKind::Float ? double(float(v)) : double(v);
        return n;
    }
    return of(k, int64_t(v));
}

Number Number::ofDouble(NumKind k, double v) {
    Number n;
    n.kind = k;
    if (k == NumKind::Float) {
        n.d = std::isfinite(v) && std::fabs(v) > double(std::numeric_limits<float>::max())
                  ? (v > 0 ? HUGE_VAL : -HUGE_VAL)
                  : double(float(v));
        return n;
    }
    if (k == NumKind::Double) {
        n.d = v;
        return n;
    }
    // Out of range conversions are undefined in C++; saturate instead.
    int bits = bitsOf(k);
    bool sign = k == NumKind::Char || k == NumKind::Int || k == NumKind::Long || k == NumKind::LongLong;
    if (std::isnan(v)) return of(k, 0);
    if (sign) {
        double lo = -std::ldexp(1.0, bits - 1), hi = std::ldexp(1.0, bits - 1);
        if (v <= lo) return of(k, bits == 64 ? std::numeric_limits<int64_t>::min() : int64_t(lo));
        if (v >= hi) return of(k, bits == 64 ? std::numeric_limits<int64_t>::max() : int64_t(hi) - 1);
        return of(k, int64_t(v));
    }
    double hi = std::ldexp(1.0, bits);
    if (v <= -1.0) return ofUnsigned(k, uint64_t(int64_t(std::fmax(v, -9.2e18))));
    if (v >= hi) return ofUnsigned(k, bits == 64 ? std::numeric_limits<uint64_t>::max() : uint64_t(hi) - 1);
    if (v < 0) return ofUnsigned(k, 0);
    return ofUnsigned(k, uint64_t(v));
}

int64_t Number::asInt64() const {
    if (isFloating()) return ofDouble(NumKind::LongLong, d).i;
    return i;
}

uint64_t Number::asUInt64() const {
    if (isFloating()) return ofDouble(NumKind::ULongLong, d).u;
    return u;
}

double Number::asDouble() const {
    if (isFloating()) return d;
    return isSigned() ? double(i) : double(u);
}

Number Number::convertTo(NumKind k) const {
    if (k == kind) return *this;
    if (isFloating()) return ofDouble(k, d);
    return isSigned() ? of(k, i) : ofUnsigned(k, u);
}

const char* numKindName(NumKind k) {
    switch (k) {
    case NumKind::Char: return "char";
    case NumKind::Int: return "int";
    case NumKind::UInt: return "uint32_t";
    case NumKind::Long: return "int64_t";
    case NumKind::ULong: return "size_t";
    case NumKind::LongLong: return "long_long";
    case NumKind::ULongLong: return "unsigned_long_long";
    case NumKind::Float: return "float";
    case NumKind::Double: return "double";
    }
    return "number";
}

std::string formatDouble(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

std::string numberToString(const Number& n) {
    if (n.isFloating()) return formatDouble(n.d);
    if (n.kind == NumKind::Char) return std::string(1, char(n.i));
    return n.isSigned() ? std::to_string(n.i) : std::to_string(n.u);
}

Value Value::make(Type t, std::shared_ptr<void> p) {
    Value v;
    v.type_ = t;
    v.p_ = std::move(p);
    return v;
}

Value Value::string(std::string s) {
    copiedBytes += s.size() >> 3;
    Value v;
    v.type_ = Type::String;
    v.p_ = std::make_shared<StringData>(std::move(s));
    return v;
}

Value Value::text(std::string utf8) {
    Value v = string(std::move(utf8));
    v.type_ = Type::Text;
    return v;
}

Value Value::vector(std::shared_ptr<VectorData> d) { return make(Type::Vector, std::move(d)); }

Value Value::map(std::shared_ptr<MapData> d) { return make(Type::Map, std::move(d)); }

Value Value::pair(Ref a, Ref b) {
    auto p = std::shared_ptr<PairData>(new PairData{std::move(a), std::move(b)}, DeferredDelete<PairData>());
    if (currentRegistry) currentRegistry->note(p);
    return make(Type::Pair, std::move(p));
}

Value Value::function(std::shared_ptr<FunctionValue> f) { return make(Type::Function, std::move(f)); }

Value Value::handle(std::string cls, uint64_t id) { return make(Type::Handle, std::make_shared<Handle>(Handle{std::move(cls), id})); }

Value Value::error(ErrorObject e) { return make(Type::Error, std::make_shared<ErrorObject>(std::move(e))); }

const std::string& Value::str() const { return static_cast<const StringData*>(p_.get())->s; }


uint64_t takeCopiedBytes() {
    uint64_t n = copiedBytes;
    copiedBytes = 0;
    return n;
}

std::string& Value::str() {
    // Strings are values: copy before writing when the text is shared.
    auto* d = static_cast<StringData*>(p_.get());
    if (p_.use_count() > 1) {
        copiedBytes += d->s.size() >> 1;
        p_ = std::make_shared<StringData>(d->s);
        d = static_cast<StringData*>(p_.get());
    }
    return d->s;
}

void Value::strChanged() {
    auto* d = static_cast<StringData*>(p_.get());
    d->share.resize(d->weight());
}

VectorData& Value::vec() const { return *static_cast<VectorData*>(p_.get()); }
MapData& Value::mapData() const { return *static_cast<MapData*>(p_.get()); }
const PairData& Value::pairData() const { return *static_cast<const PairData*>(p_.get()); }
std::shared_ptr<FunctionValue> Value::func() const { return std::static_pointer_cast<FunctionValue>(p_); }
const Handle& Value::handleData() const { return *static_cast<const Handle*>(p_.get()); }
const ErrorObject& Value::errorData() const { return *static_cast<const ErrorObject*>(p_.get()); }


template <typename T>
static void compactList(std::vector<std::weak_ptr<T>>& list) {
    size_t out = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].expired()) list[out++] = std::move(list[i]);
    list.resize(out);
}

void ContainerRegistry::compact() {
    compactList(vectors);
    compactList(maps);
    compactList(pairs);
    compactAt = 2 * (vectors.size() + maps.size() + pairs.size()) + 4096;
}

void ContainerRegistry::noted() {
    if (vectors.size() + maps.size() + pairs.size() > compactAt) compact();
}

void ContainerRegistry::clearAll() {
    // Take the contents out first, then let them go: freeing may release
    // other registered containers while the lists are walked.
    std::vector<VectorData> vs;
    std::vector<MapData> ms;
    std::vector<PairData> ps;
    for (auto& w : vectors)
        if (auto v = w.lock()) vs.push_back(std::move(*v)), v->clear();
    for (auto& w : maps)
        if (auto m = w.lock()) ms.push_back(std::move(*m)), m->clear();
    for (auto& w : pairs)
        if (auto p = w.lock()) ps.push_back(std::move(*p)), p->first.reset(), p->second.reset();
    vectors.clear();
    maps.clear();
    pairs.clear();
}

std::shared_ptr<VectorData> newVector() {
    auto v = std::shared_ptr<VectorData>(new VectorData, DeferredDelete<VectorData>());
    if (currentRegistry) currentRegistry->note(v);
    return v;
}

std::shared_ptr<MapData> newMap() {
    auto m = std::shared_ptr<MapData>(new MapData, DeferredDelete<MapData>());
    if (currentRegistry) currentRegistry->note(m);
    return m;
}

Value Value::clone() const {
    switch (type_) {
    case Type::Vector: {
        auto d = newVector();
        *d = vec();
        copiedBytes += d->size() * 2;
        return vector(std::move(d));
    }
    case Type::Map: {
        auto d = newMap();
        *d = mapData();
        copiedBytes += d->size() * 4;
        return map(std::move(d));
    }
    default: return *this;
    }
}

std::string Value::typeName() const {
    switch (type_) {
    case Type::Undef: return "void";
    case Type::Void:
    case Type::Nothing: return "void";
    case Type::Bool: return "bool";
    case Type::Number: return numKindName(n_.kind);
    case Type::String: return "string";
    case Type::Text: return "wxString";
    case Type::Vector: return "Vector";
    case Type::Map: return "Map";
    case Type::Pair: return "Pair";
    case Type::Function: return "Function";
    case Type::Handle: return handleData().cls;
    case Type::Error: return errorData().evalError ? "eval_error" : "runtime_error";
    }
    return "void";
}

}  // namespace qv::script
