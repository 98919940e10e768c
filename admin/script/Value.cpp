#include "admin/script/Value.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace qv::script {

namespace {

// A string's bytes, held against the budget of the engine that made it or
// took it in (none for the host's own strings).
struct StringData {
    std::string s;
    BudgetShare share;
    StringData(std::string text, std::shared_ptr<MemoryBudget> budget)
        : s(std::move(text)), share(std::move(budget), weight()) {}
    uint64_t weight() const { return sizeof(StringData) + s.capacity(); }
};

}  // namespace

// The tag must match what p points to, because the accessors cast without checking.
Value Value::make(Type t, std::shared_ptr<void> p) {
    Value v;
    v.type_ = t;
    v.p_ = std::move(p);
    return v;
}

Value Value::string(std::string s) {
    Value v;
    v.type_ = Type::String;
    v.p_ = std::make_shared<StringData>(std::move(s), nullptr);
    return v;
}

Value Value::string(EngineAccounts& accounts, std::string s) {
    accounts.copiedBytes += s.size() >> 3;  // work done outside the steps
    Value v;
    v.type_ = Type::String;
    v.p_ = std::make_shared<StringData>(std::move(s), accounts.budget);
    return v;
}

Value Value::text(std::string utf8) {
    Value v = string(std::move(utf8));
    v.type_ = Type::Text;
    return v;
}

Value Value::vector(std::shared_ptr<VectorData> d) { return make(Type::Vector, std::move(d)); }

Value Value::map(std::shared_ptr<MapData> d) { return make(Type::Map, std::move(d)); }

Value Value::pair(EngineAccounts& accounts, Ref a, Ref b) {
    auto p = std::shared_ptr<PairData>(new PairData{std::move(a), std::move(b)}, DeferredDelete<PairData>());
    accounts.registry.note(p);
    return make(Type::Pair, std::move(p));
}

Value Value::function(std::shared_ptr<FunctionValue> f) { return make(Type::Function, std::move(f)); }

Value Value::handle(std::string cls, uint64_t id) { return make(Type::Handle, std::make_shared<Handle>(Handle{std::move(cls), id})); }

Value Value::error(ErrorObject e) { return make(Type::Error, std::make_shared<ErrorObject>(std::move(e))); }

const std::string& Value::str() const { return static_cast<const StringData*>(p_.get())->s; }


std::string& Value::str(EngineAccounts& accounts) {
    // Strings are values: copy before writing when the text is shared.
    auto* d = static_cast<StringData*>(p_.get());
    if (p_.use_count() > 1) {
        accounts.copiedBytes += d->s.size() >> 1;
        p_ = std::make_shared<StringData>(d->s, accounts.budget);
        d = static_cast<StringData*>(p_.get());
    }
    return d->s;
}

void Value::strChanged(EngineAccounts& accounts) {
    auto* d = static_cast<StringData*>(p_.get());
    const uint64_t before = d->share.bytes();
    d->share.resize(d->weight());
    if (d->share.bytes() > before) accounts.copiedBytes += 1;  // the engine looks at its budget next step
}

void EngineAccounts::adopt(const Value& v) {
    if (!v.isString() && !v.isText()) return;
    auto* d = static_cast<StringData*>(v.p_.get());
    if (d->share.budget()) return;
    copiedBytes += d->s.size() >> 3;
    d->share = BudgetShare(budget, d->weight());
}

// Unlike str(), this never separates shared data: a change made through one Value shows in every
// copy of it.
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
    // Doubling the survivors keeps the average cost per noted container constant. With 1000 left
    // alive, the next sweep runs once the lists exceed 6096 entries.
    compactAt = 2 * (vectors.size() + maps.size() + pairs.size()) + 4096;
}

void ContainerRegistry::noted() {
    if (vectors.size() + maps.size() + pairs.size() > compactAt) compact();
}

// A vector that contains itself is kept alive by its own element box. Moving the boxes into locals
// empties the vector, and releasing them on return drops that last reference.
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

std::shared_ptr<VectorData> newVector(EngineAccounts& accounts) {
    auto v = std::shared_ptr<VectorData>(new VectorData, DeferredDelete<VectorData>());
    accounts.registry.note(v);
    return v;
}

std::shared_ptr<MapData> newMap(EngineAccounts& accounts) {
    auto m = std::shared_ptr<MapData>(new MapData, DeferredDelete<MapData>());
    accounts.registry.note(m);
    return m;
}

Value Value::clone(EngineAccounts& accounts) const {
    switch (type_) {
    case Type::Vector: {
        auto d = newVector(accounts);
        *d = vec();
        accounts.copiedBytes += d->size() * 2;
        return vector(std::move(d));
    }
    case Type::Map: {
        auto d = newMap(accounts);
        *d = mapData();
        accounts.copiedBytes += d->size() * 4;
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
