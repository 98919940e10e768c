// The standard library the administration scripts use: conversions,
// string and container operations, functional helpers and introspection.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "admin/script/Interpreter.h"

namespace qv::script {

namespace {

using Args = std::vector<Ref>;

// Being noreturn, this may stand as the last statement of functions that return a Ref: those that
// use it up to the end need no dummy return after it.
[[noreturn]] void mismatch(const std::string& name) {
    throwEval("Error with function dispatch with function '" + name + "'");
}

// Every value a builtin makes is made through the interpreter, in its
// engine's accounts.
Ref temp(Interpreter& in, Value v) { return in.makeTemp(std::move(v)); }
// Result of the builtins that work only by side effect; they too have to hand back a Ref.
Ref none(Interpreter& in) { return in.makeTemp(Value::none()); }
Ref sizeRef(Interpreter& in, uint64_t n) { return in.makeTemp(Value::sizeValue(n)); }

// The script's size_t is 64 bits on every machine: "not found" is its
// largest value, also where the C++ library's size_t is narrower.
Ref positionRef(Interpreter& in, size_t pos) {
    // The test for npos has to come before the widening. With a 32-bit size_t, npos is 4294967295,
    // and converting it directly would give the script that number in place of
    // 18446744073709551615.
    return sizeRef(in, pos == std::string::npos ? ~uint64_t(0) : uint64_t(pos));
}

// A script position for the C++ library: beyond its size_t is npos.
size_t libraryPosition(uint64_t pos) { return pos >= std::string::npos ? std::string::npos : size_t(pos); }

// No bounds check: the index must lie below the argument count, which rests on the limits given in
// registerBuiltins or on an explicit test of a.size(). The result is a reference into the
// argument's box, not a copy.
const Value& arg(Args& a, size_t i) { return a[i]->value; }

// A script character is a number of kind Char, so isNumber() is true for it as well. Functions
// that treat characters as text have to ask this question separately.
bool isChar(const Value& v) { return v.isNumber() && v.num().kind == NumKind::Char; }

// Accepts a number of whatever kind and converts it to 64 bits unsigned. Callers compare the
// result with the container's size at this width, before they narrow it for the C++ library.
uint64_t sizeArg(const Value& v, const std::string& name) {
    if (!v.isNumber()) mismatch(name);
    return v.num().convertTo(NumKind::ULong).u;
}

// Reads a number the way an input stream does: leading blanks skipped,
// reading stops at the first character that does not belong, 0 when there
// is none, the limit of the type on overflow.
Number parseNumber(const std::string& s, NumKind k) {
    // The cast in the loop below is needed because isspace is undefined for negative arguments,
    // and a byte above 127 is negative where char is signed.
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (k == NumKind::Double || k == NumKind::Float) {
        const char* start = s.c_str() + i;
        // strtod moves end past the characters it used, so end still at start means that there was
        // no number: "12.5kg" gives 12.5, "abc" gives 0.
        char* end = nullptr;
        double d = std::strtod(start, &end);
        if (end == start) d = 0;
        return Number::ofDouble(k, d);
    }
    // Sign and magnitude are kept apart because the lowest signed value has a magnitude one larger
    // than the highest, and could not be built up as a positive number first.
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    uint64_t mag = 0;
    bool overflow = false, any = false;
    // Digits are still consumed after an overflow, but the flag stays set, so whatever mag holds
    // by then no longer matters to the tests below.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        any = true;
        unsigned d = unsigned(s[i] - '0');
        // Tested before multiplying, since an unsigned product would wrap unnoticed. With mag
        // 1844674407370955161 the digit 5 still passes and gives exactly 18446744073709551615,
        // while the digit 6 sets the flag.
        if (mag > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
        else mag = mag * 10 + d;
        ++i;
    }
    // Covers the empty string, blanks alone, a lone sign and text that starts with something else.
    if (!any) return Number::of(k, 0);
    // Char counts as signed here and is 8 bits wide; both longs are taken as 64 bits on every
    // platform.
    bool sgn = k == NumKind::Int || k == NumKind::Long || k == NumKind::LongLong || k == NumKind::Char;
    int bits = (k == NumKind::Int || k == NumKind::UInt) ? 32 : (k == NumKind::Char ? 8 : 64);
    if (sgn) {
        // For Char maxPos is 127: "200" is cut to 127 and "-200" to -128, while "-128" passes the
        // test because the negative side allows maxPos + 1.
        uint64_t maxPos = (uint64_t(1) << (bits - 1)) - 1;
        if (!neg && (overflow || mag > maxPos)) return Number::of(k, int64_t(maxPos));
        // Written as -maxPos - 1 because the magnitude of the lowest 64-bit value does not fit
        // into int64_t.
        if (neg && (overflow || mag > maxPos + 1)) return Number::of(k, -int64_t(maxPos) - 1);
        return Number::of(k, neg ? int64_t(0 - mag) : int64_t(mag));
    }
    // The 64-bit case is separate because shifting a 64-bit value by 64 is undefined.
    uint64_t maxU = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << bits) - 1;
    if (overflow || mag > maxU) return Number::ofUnsigned(k, maxU);
    // The limit applies to the magnitude; a minus sign then negates it modulo 2^64. "-1" read as a
    // 64-bit unsigned kind thus gives 18446744073709551615 and not an error.
    return Number::ofUnsigned(k, neg ? 0 - mag : mag);
}

// The lenient conversion behind the to_... names. Strings are parsed, numbers converted and
// booleans become 1 or 0. A string without a number yields 0, so a script can't tell "abc" from
// "0" by the result.
template <NumKind K>
Ref toNumber(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (v.isString()) return temp(in, Value::number(parseNumber(v.str(), K)));
    if (v.isNumber()) return temp(in, Value::number(v.num().convertTo(K)));
    if (v.isBool()) return temp(in, Value::number(Number::of(K, v.asBool() ? 1 : 0)));
    mismatch(name);
}

// The strict conversion behind names such as int and double: only numbers are accepted.
// to_int("5") gives 5, whereas int("5") ends in the dispatch error.
template <NumKind K>
Ref castNumber(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (v.isNumber()) return temp(in, Value::number(v.num().convertTo(K)));
    mismatch(name);
}

// The three kinds refused here are the same ones that fnPrint refuses; the text itself comes from
// the interpreter's toString.
Ref fnToString(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (v.isUndef() || v.isVoid() || v.isText()) mismatch(name);
    return temp(in, in.makeString(in.toString(v)));
}

// Strings count chars, that is bytes and not displayed characters; maps count entries.
Ref fnSize(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (v.isString()) return sizeRef(in, v.str().size());
    if (v.isVector()) return sizeRef(in, v.vec().size());
    if (v.isMap()) return sizeRef(in, v.mapData().size());
    mismatch(name);
}

Ref fnEmpty(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (v.isString()) return temp(in, Value::boolean(v.str().empty()));
    if (v.isVector()) return temp(in, Value::boolean(v.vec().empty()));
    if (v.isMap()) return temp(in, Value::boolean(v.mapData().empty()));
    mismatch(name);
}

Ref fnClear(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    Value& v = a[0]->value;
    // The constant test precedes the type test, so a constant number reports the constant error
    // and not the dispatch error.
    if (a[0]->constant) throwEval("Error, cannot assign to constant value.");
    if (v.isString()) v.str(in.accounts()).clear(), v.strChanged(in.accounts());
    else if (v.isVector()) v.vec().clear();
    else if (v.isMap()) v.mapData().clear();
    else mismatch(name);
    return none(in);
}

// Appends to a vector or to a string. Size limits are checked against the length the target would
// have afterwards, and before it is touched, so a refused call leaves it as it was.
Ref fnPushBack(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    Value& v = a[0]->value;
    if (a[0]->constant) throwEval("Error, cannot assign to constant value.");
    if (v.isVector()) {
        in.checkContainer(v.vec().size() + 1);
        // The vector stores a clone in a variable of its own, so the new element is not the
        // caller's variable. The clone is taken before the append, which matters when a vector is
        // pushed onto itself.
        Value item = arg(a, 1).clone(in.accounts());
        // Cloning a container costs more than cloning a plain value, so nested ones are charged
        // four units per direct element: a vector of 10 costs 40.
        if (item.isVector()) in.charge(c, item.vec().size() * 4);
        if (item.isMap()) in.charge(c, item.mapData().size() * 4);
        v.vec().push_back(in.makeVar(std::move(item)));
        return none(in);
    }
    if (v.isString()) {
        // A character adds one char, a string all of its chars. Other numbers are not turned into
        // text but fall through to the dispatch error.
        if (isChar(arg(a, 1))) {
            in.checkString(v.str().size() + 1);
            v.str(in.accounts()) += char(arg(a, 1).num().i);
            v.strChanged(in.accounts());
            return none(in);
        }
        if (arg(a, 1).isString()) {
            in.checkString(v.str().size() + arg(a, 1).str().size());
            v.str(in.accounts()) += arg(a, 1).str();
            v.strChanged(in.accounts());
            return none(in);
        }
    }
    mismatch(name);
}

Ref fnPopBack(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    Value& v = a[0]->value;
    if (v.isVector()) {
        // pop_back on an empty std::vector or std::string is undefined behaviour, so emptiness has
        // to be ruled out first.
        if (v.vec().empty()) throwNative("pop_back on an empty vector");
        v.vec().pop_back();
        return none(in);
    }
    if (v.isString()) {
        if (v.str().empty()) throwNative("pop_back on an empty string");
        v.str(in.accounts()).pop_back();
        return none(in);
    }
    mismatch(name);
}

// Serves both front and back, told apart by name. For a vector the element's own Ref is returned,
// so a script that changes the result changes the element; for a string the result is a new Char
// value.
Ref fnFrontBack(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    bool front = name == "front";
    if (v.isVector()) {
        if (v.vec().empty()) throwNative(name + " of an empty vector");
        return front ? v.vec().front() : v.vec().back();
    }
    if (v.isString()) {
        if (v.str().empty()) throwNative(name + " of an empty string");
        return temp(in, Value::number(Number::of(NumKind::Char, int8_t(front ? v.str().front() : v.str().back()))));
    }
    mismatch(name);
}

Ref fnEraseAt(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (!v.isVector()) mismatch(name);
    uint64_t i = sizeArg(arg(a, 1), name);
    // Valid indexes run from 0 to size - 1, so an empty vector refuses them all.
    if (i >= v.vec().size()) throwNative("erase_at: index out of range");
    v.vec().erase(v.vec().begin() + long(i));
    return none(in);
}

Ref fnInsertAt(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (!v.isVector()) mismatch(name);
    uint64_t i = sizeArg(arg(a, 1), name);
    // An index equal to the size is allowed and appends: a vector of three accepts 0 to 3.
    if (i > v.vec().size()) throwNative("insert_at: index out of range");
    in.checkContainer(v.vec().size() + 1);
    v.vec().insert(v.vec().begin() + long(i), in.makeVar(arg(a, 2).clone(in.accounts())));
    return none(in);
}

// Sets the length of a vector or string. The limit and the charge come before the work, and the
// charge follows the requested length, not the growth: shrinking a vector from 100 to 10 costs 10.
Ref fnResize(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    uint64_t n = sizeArg(arg(a, 1), name);
    if (v.isVector()) {
        in.checkContainer(n);
        in.charge(c, n);
        // Without a third argument new elements are default-constructed values. The loop below
        // clones the fill for each slot and gives it a variable of its own, so that changing one
        // new element leaves the others alone.
        Value fill = a.size() > 2 ? arg(a, 2) : Value();
        VectorData& d = v.vec();
        if (n < d.size()) d.resize(n);
        while (d.size() < n) d.push_back(in.makeVar(fill.clone(in.accounts())));
        return none(in);
    }
    if (v.isString()) {
        in.checkString(n);
        // Strings are charged one unit per 16 bytes: 1000 bytes cost 62, and fewer than 16 cost
        // nothing.
        in.charge(c, n >> 4);
        // Only a Char is used as the fill; a third argument of another kind is ignored and the
        // string is padded with zero bytes.
        a[0]->value.str(in.accounts()).resize(n, a.size() > 2 && isChar(arg(a, 2)) ? char(arg(a, 2).num().i) : '\0');
        a[0]->value.strChanged(in.accounts());
        return none(in);
    }
    mismatch(name);
}

Ref fnCount(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (!v.isMap() || !arg(a, 1).isString()) mismatch(name);
    return sizeRef(in, v.mapData().count(arg(a, 1).str()));
}

// Removes by key and returns how many entries went, so 0 tells the script that the key was absent.
// Vectors are handled by erase_at.
Ref fnErase(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (v.isMap() && arg(a, 1).isString()) return sizeRef(in, v.mapData().erase(arg(a, 1).str()));
    mismatch(name);
}

Ref fnSubstr(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (!v.isString()) mismatch(name);
    uint64_t pos = sizeArg(arg(a, 1), name);
    // A missing length means up to the end. A length that reaches past the end is shortened by
    // std::string::substr.
    size_t len = a.size() > 2 ? libraryPosition(sizeArg(arg(a, 2), name)) : std::string::npos;
    // A position equal to the size is valid and gives an empty string: for "hello", position 5
    // gives "" and position 1 with length 3 gives "ell". The test below uses the 64-bit position,
    // so the later cast to size_t can't cut it.
    const std::string& s = v.str();
    if (pos > s.size())
        throwNative("basic_string::substr: __pos (which is " + std::to_string(pos) + ") > this->size() (which is " +
                    std::to_string(s.size()) + ")");
    return temp(in, in.makeString(s.substr(size_t(pos), len)));
}

// Carries out six searches, chosen by the name of the call. A character is made into a string of
// length one, so both kinds of needle share one path. In the find_..._of group the needle is a set
// of characters, not a sequence.
Ref fnFindString(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    const Value& w = arg(a, 1);
    if (!v.isString() || !(w.isString() || isChar(w))) mismatch(name);
    std::string needle = w.isString() ? w.str() : std::string(1, char(w.num().i));
    const std::string& s = v.str();
    bool reverse = name == "rfind" || name == "find_last_of" || name == "find_last_not_of";
    // Without a start position forward searches begin at 0 and backward ones at the end.
    // find_last_of on "a/b/c" with "/" therefore gives 3.
    size_t pos = a.size() > 2 ? libraryPosition(sizeArg(arg(a, 2), name)) : (reverse ? std::string::npos : 0);
    size_t r;
    if (name == "find") r = s.find(needle, pos);
    else if (name == "rfind") r = s.rfind(needle, pos);
    else if (name == "find_first_of") r = s.find_first_of(needle, pos);
    else if (name == "find_last_of") r = s.find_last_of(needle, pos);
    else if (name == "find_first_not_of") r = s.find_first_not_of(needle, pos);
    else r = s.find_last_not_of(needle, pos);
    return positionRef(in, r);
}

// Strings go on to fnFindString; vectors are searched from the front with the script's own ==
// operator. A start position is accepted for strings only: with three arguments a vector ends in
// the dispatch error.
Ref fnFind(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    if (arg(a, 0).isString()) return fnFindString(in, c, a, name);
    if (arg(a, 0).isVector() && a.size() == 2) {
        const VectorData& d = arg(a, 0).vec();
        for (size_t i = 0; i < d.size(); ++i) {
            // Comparing values of unlike types may throw. Such an element counts as not equal and
            // the search goes on, so vectors of mixed content can be searched.
            try {
                Value eq = in.binaryOp(Op::Eq, d[i]->value, arg(a, 1));
                if (eq.isBool() && eq.asBool()) return positionRef(in, i);
            } catch (const ScriptException& e) {
                // An exceeded limit is no answer to the comparison. It has to travel on, or the
                // loop would swallow it and keep running.
                if (e.kind == ScriptException::Kind::Limit) throw;
            }
        }
        return positionRef(in, std::string::npos);
    }
    mismatch(name);
}

// A fixed set of blanks, independent of the C locale, unlike the isspace used in parseNumber.
bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

Ref fnTrim(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (!v.isString()) mismatch(name);
    const std::string& s = v.str();
    // b and e enclose the part to keep, with e one past its last char. ltrim skips the loop at the
    // end and rtrim the one at the start. The b < e tests stop a string of blanks at an empty
    // range.
    size_t b = 0, e = s.size();
    if (name != "rtrim")
        while (b < e && isBlank(s[b])) ++b;
    if (name != "ltrim")
        while (e > b && isBlank(s[e - 1])) --e;
    return temp(in, in.makeString(s.substr(b, e - b)));
}

Ref fnCStr(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    if (!arg(a, 0).isString()) mismatch(name);
    return temp(in, arg(a, 0));
}

// Hands out the Ref stored in the pair, not a copy. For the pairs that eachElement makes from a
// map, second is the map's own value, so changes made through it reach the map.
Ref fnFirst(Interpreter&, Ctx&, Args& a, const std::string& name) {
    if (!arg(a, 0).isPair()) mismatch(name);
    return name == "first" ? arg(a, 0).pairData().first : arg(a, 0).pairData().second;
}

// True for an undefined value and for a handle whose id is 0. A number 0 or an empty string is not
// null here.
Ref fnIsVarNull(Interpreter& in, Ctx&, Args& a, const std::string&) {
    const Value& v = arg(a, 0);
    return temp(in, Value::boolean((v.isHandle() && v.handleData().id == 0) || v.isUndef()));
}

Ref fnIsVarUndef(Interpreter& in, Ctx&, Args& a, const std::string&) {
    return temp(in, Value::boolean(arg(a, 0).isUndef()));
}

Ref fnTypeName(Interpreter& in, Ctx&, Args& a, const std::string&) {
    return temp(in, in.makeString(arg(a, 0).typeName()));
}

Ref fnIsType(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    if (!arg(a, 1).isString()) mismatch(name);
    return temp(in, Value::boolean(in.isType(arg(a, 0), arg(a, 1).str())));
}

Ref fnFunctionExists(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    if (!arg(a, 0).isString()) mismatch(name);
    return temp(in, Value::boolean(in.functionExists(arg(a, 0).str())));
}

// Asks whether the function could be called with the remaining arguments, without calling it. With
// the function alone, it asks about a call without arguments.
Ref fnCallExists(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    if (!arg(a, 0).isFunction()) mismatch(name);
    std::vector<Ref> rest(a.begin() + 1, a.end());
    return temp(in, Value::boolean(in.callable(*arg(a, 0).func(), rest)));
}

// Shared path by which the functional helpers call back into the script. The arguments are taken
// by value, so callers can pass a braced list.
Ref callWith(Interpreter& in, Ctx& c, const Value& f, std::vector<Ref> args) {
    return in.callValue(f, args, c, "function");
}

// Elements of a vector (by index, re-read each time) or of a map as pairs.
template <typename F>
void eachElement(Interpreter& in, Ctx& c, const Value& container, const std::string& name, F&& fn) {
    // The local copy holds on to the container's value while callbacks run, even if one of them
    // assigns something else to the script's variable.
    Value keep = container;
    if (keep.isVector()) {
        for (size_t i = 0; i < keep.vec().size(); ++i) fn(keep.vec()[i]);
    } else if (keep.isMap()) {
        // Maps are walked over a snapshot, since a callback that inserts or erases could
        // invalidate live iterators. An entry erased during the walk still gets its call, and one
        // added during it gets none.
        std::vector<std::pair<std::string, Ref>> items(keep.mapData().begin(), keep.mapData().end());
        in.charge(c, items.size());
        for (auto& kv : items) {
            // The key is a new string, so nothing done to it can alter the map's key. The value is
            // passed as the map's own Ref.
            Ref key = std::make_shared<Box>(in.accounts(), in.makeString(kv.first), true);
            fn(in.makeVar(Value::pair(in.accounts(), std::move(key), kv.second)));
        }
    } else {
        mismatch(name);
    }
}

Ref fnForEach(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    // Copied out of the argument's box, so that the same function is called throughout, even if
    // the script reassigns the variable during the walk.
    Value f = arg(a, 1);
    eachElement(in, c, arg(a, 0), name, [&](const Ref& e) { callWith(in, c, f, {e}); });
    return none(in);
}

Ref fnMap(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    Value f = arg(a, 1);
    auto out = in.newVector();
    eachElement(in, c, arg(a, 0), name, [&](const Ref& e) {
        in.checkContainer(out->size() + 1);
        // The result is cloned into a new variable. A callback that returns its own parameter
        // would otherwise leave the old and the new vector sharing one element.
        out->push_back(in.makeVar(callWith(in, c, f, {e})->value.clone(in.accounts())));
    });
    return temp(in, Value::vector(out));
}

Ref fnFilter(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    Value f = arg(a, 1);
    auto out = in.newVector();
    eachElement(in, c, arg(a, 0), name, [&](const Ref& e) {
        Ref keep = callWith(in, c, f, {e});
        // There is no conversion to boolean: a callback that returns 1 is an error, not a match.
        if (!keep->value.isBool()) throwEval("Condition not boolean");
        if (keep->value.asBool()) out->push_back(in.makeVar(e->value.clone(in.accounts())));
    });
    return temp(in, Value::vector(out));
}

Ref fnFoldl(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    Value f = arg(a, 1);
    // The callback receives the accumulator's Ref itself, so the start value is cloned to keep the
    // caller's variable out of its reach. Example: with e - acc, start 0 and [1, 2, 3], the steps
    // are 1 - 0 = 1, 2 - 1 = 1 and 3 - 1 = 2.
    Ref acc = in.makeVar(arg(a, 2).clone(in.accounts()));
    // From the left, the element first: f(element, accumulated).
    eachElement(in, c, arg(a, 0), name, [&](const Ref& e) { acc = in.makeVar(callWith(in, c, f, {e, acc})->value); });
    return temp(in, acc->value);
}

Ref fnJoin(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    if (!arg(a, 1).isString()) mismatch(name);
    std::string out;
    // The separator goes before each element but the first, so there is none at the end and an
    // empty container gives an empty string.
    bool first = true;
    eachElement(in, c, arg(a, 0), name, [&](const Ref& e) {
        if (!first) out += arg(a, 1).str();
        first = false;
        out += in.toString(e->value);
        // Checked after every element, so the text stops growing soon after it passes the limit.
        in.checkString(out.size());
    });
    return temp(in, in.makeString(std::move(out)));
}

// Returns a new string or vector and leaves the argument in its order. Strings are reversed byte
// by byte.
Ref fnReverse(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (v.isString()) return temp(in, in.makeString(std::string(v.str().rbegin(), v.str().rend())));
    if (!v.isVector()) mismatch(name);
    auto out = in.newVector();
    // The decrement sits in the condition because size_t can't go below zero: i runs from size - 1
    // to 0, and an empty vector never enters the body.
    for (size_t i = v.vec().size(); i-- > 0;) out->push_back(in.makeVar(v.vec()[i]->value.clone(in.accounts())));
    return temp(in, Value::vector(out));
}

// Looks for a substring or character in a string, a key in a map, or an equal element in a vector.
// Map values are not searched.
Ref fnContains(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (v.isString()) {
        const Value& w = arg(a, 1);
        if (w.isString()) return temp(in, Value::boolean(v.str().find(w.str()) != std::string::npos));
        if (isChar(w)) return temp(in, Value::boolean(v.str().find(char(w.num().i)) != std::string::npos));
        mismatch(name);
    }
    if (v.isMap()) {
        if (!arg(a, 1).isString()) mismatch(name);
        return temp(in, Value::boolean(v.mapData().count(arg(a, 1).str()) != 0));
    }
    // A vector goes through fnFind, with its tolerance for elements that can't be compared. Other
    // types fail there, with the error naming this function because name is passed along.
    Ref r = fnFind(in, c, a, name);
    // All bits set is what positionRef stores for "not found".
    return temp(in, Value::boolean(r->value.num().u != ~uint64_t(0)));
}

Ref fnMinMax(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    // max(a, b) is b when a < b; min(a, b) is b when b < a.
    bool second = name == "max" ? in.binaryOp(Op::Lt, arg(a, 0), arg(a, 1)).asBool()
                                : in.binaryOp(Op::Lt, arg(a, 1), arg(a, 0)).asBool();
    // When neither argument is less than the other, the first is returned, for max as well as for
    // min.
    return temp(in, second ? arg(a, 1) : arg(a, 0));
}

Ref fnOddEven(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (!v.isNumber() || v.num().isFloating()) mismatch(name);
    // Parity is the lowest bit, which also works for negative numbers: in two's complement -3 ends
    // in 1. Floating kinds are refused above because their bits have no such meaning.
    bool odd = (v.num().u & 1) != 0;
    return temp(in, Value::boolean(name == "odd" ? odd : !odd));
}

Ref fnSumProduct(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    bool sum = name == "sum";
    // The neutral element of the operation, and so the result for an empty container: 0 for sum, 1
    // for product.
    Value acc = Value::integer(sum ? 0 : 1);
    eachElement(in, c, arg(a, 0), name,
                [&](const Ref& e) { acc = in.binaryOp(sum ? Op::Add : Op::Mul, acc, e->value); });
    return temp(in, acc);
}

Ref fnTakeDrop(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (!v.isVector()) mismatch(name);
    uint64_t n = sizeArg(arg(a, 1), name);
    const VectorData& d = v.vec();
    // The count is clamped to the size: for three elements, take 5 returns all of them and drop 5
    // returns none. The two results always complement each other.
    size_t cut = n < d.size() ? size_t(n) : d.size();
    auto out = in.newVector();
    if (name == "take")
        for (size_t i = 0; i < cut; ++i) out->push_back(in.makeVar(d[i]->value.clone(in.accounts())));
    else
        for (size_t i = cut; i < d.size(); ++i) out->push_back(in.makeVar(d[i]->value.clone(in.accounts())));
    return temp(in, Value::vector(out));
}

// Both ends are included: 1 to 3 gives [1, 2, 3], and 3 to 1 gives an empty vector.
Ref fnGenerateRange(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    const Value& lo = arg(a, 0);
    const Value& hi = arg(a, 1);
    if (!lo.isNumber() || !hi.isNumber()) mismatch(name);
    auto out = in.newVector();
    Value cur = lo;
    while (in.binaryOp(Op::Le, cur, hi).asBool()) {
        // Limit and charge apply to each element, since the length isn't worked out beforehand. A
        // huge range therefore ends with an error while it is being built.
        in.checkContainer(out->size() + 1);
        in.charge(c, 1);
        out->push_back(in.makeVar(cur));
        cur = in.binaryOp(Op::Add, cur, Value::integer(1));
        // If hi is the largest value of its type, cur <= hi stays true after a wrap and the loop
        // would not end. A successor that isn't above lo shows this.
        if (!in.binaryOp(Op::Gt, cur, lo).asBool()) break;  // wrapped around
    }
    return temp(in, Value::vector(out));
}

// Joins two strings or two vectors; a mixture is refused. The vector result holds clones, so
// neither argument shares elements with it.
Ref fnConcat(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    const Value& x = arg(a, 0);
    const Value& y = arg(a, 1);
    if (x.isString() && y.isString()) return temp(in, in.binaryOp(Op::Add, x, y));
    if (!x.isVector() || !y.isVector()) mismatch(name);
    in.checkContainer(x.vec().size() + y.vec().size());
    in.charge(c, x.vec().size() + y.vec().size());
    auto out = in.newVector();
    for (const Ref& e : x.vec()) out->push_back(in.makeVar(e->value.clone(in.accounts())));
    for (const Ref& e : y.vec()) out->push_back(in.makeVar(e->value.clone(in.accounts())));
    return temp(in, Value::vector(out));
}

Ref fnZip(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    const Value& x = arg(a, 0);
    const Value& y = arg(a, 1);
    if (!x.isVector() || !y.isVector()) mismatch(name);
    // The longer vector's surplus is dropped: [1, 2, 3] with ["a", "b"] gives [[1, "a"], [2,
    // "b"]].
    size_t n = std::min(x.vec().size(), y.vec().size());
    in.charge(c, n);
    auto out = in.newVector();
    for (size_t i = 0; i < n; ++i) {
        // Each entry is a vector of two and not a pair value, so scripts read it by index; first
        // and second would refuse it.
        auto p = in.newVector();
        p->push_back(in.makeVar(x.vec()[i]->value.clone(in.accounts())));
        p->push_back(in.makeVar(y.vec()[i]->value.clone(in.accounts())));
        out->push_back(in.makeVar(Value::vector(p)));
    }
    return temp(in, Value::vector(out));
}

Ref fnPrint(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (v.isUndef() || v.isVoid() || v.isText()) mismatch(name);
    std::string s = in.toString(v);
    // The only difference between the two names: print ends the line, puts writes the text as it
    // is.
    if (name == "print") s += '\n';
    in.print(s);
    return none(in);
}

Ref fnEval(Interpreter& in, Ctx& c, Args& a, const std::string& name) {
    if (!arg(a, 0).isString()) mismatch(name);
    // The text runs in the context of the call, which is passed on, and its result is returned
    // unchanged.
    return in.evalText(arg(a, 0).str(), c);
}

// Raises a script value as a C++ exception. The value is cloned, so that the exception carries its
// own copy and not the script's variable.
Ref fnThrow(Interpreter& in, Ctx&, Args& a, const std::string&) {
    ScriptException e;
    e.kind = ScriptException::Kind::Thrown;
    e.thrown = arg(a, 0).clone(in.accounts());
    e.reason = "thrown";
    throw e;
}

Ref fnWhat(Interpreter& in, Ctx&, Args& a, const std::string& name) {
    const Value& v = arg(a, 0);
    if (!v.isError()) mismatch(name);
    return temp(in, in.makeString(name == "what" ? v.errorData().what : v.errorData().reason));
}

Ref fnNewVector(Interpreter& in, Ctx&, Args&, const std::string&) { return temp(in, Value::vector(in.newVector())); }
Ref fnNewMap(Interpreter& in, Ctx&, Args&, const std::string&) { return temp(in, Value::map(in.newMap())); }
Ref fnNothing(Interpreter& in, Ctx&, Args&, const std::string&) { return none(in); }

}  // namespace

// The two numbers are the least and the greatest argument count, and the functions index their
// arguments relying on them. Several names may share one function that compares its name with
// literals, so a name changed here has to be changed there too; otherwise the call falls into the
// other branch.
void registerBuiltins(Interpreter& in) {
    in.addBuiltin("to_string", 1, 1, fnToString);
    in.addBuiltin("to_int", 1, 1, toNumber<NumKind::Int>);
    in.addBuiltin("to_unsigned_int", 1, 1, toNumber<NumKind::UInt>);
    in.addBuiltin("to_long", 1, 1, toNumber<NumKind::Long>);
    in.addBuiltin("to_unsigned_long", 1, 1, toNumber<NumKind::ULong>);
    in.addBuiltin("to_long_long", 1, 1, toNumber<NumKind::LongLong>);
    in.addBuiltin("to_unsigned_long_long", 1, 1, toNumber<NumKind::ULongLong>);
    in.addBuiltin("to_size_t", 1, 1, toNumber<NumKind::ULong>);
    in.addBuiltin("to_double", 1, 1, toNumber<NumKind::Double>);
    in.addBuiltin("to_float", 1, 1, toNumber<NumKind::Float>);
    // Reads a number and not a character: to_char("7") gives the character with code 7, not the
    // digit.
    in.addBuiltin("to_char", 1, 1, toNumber<NumKind::Char>);
    in.addBuiltin("int", 1, 1, castNumber<NumKind::Int>);
    in.addBuiltin("int32_t", 1, 1, castNumber<NumKind::Int>);
    in.addBuiltin("unsigned_int", 1, 1, castNumber<NumKind::UInt>);
    in.addBuiltin("uint32_t", 1, 1, castNumber<NumKind::UInt>);
    in.addBuiltin("long", 1, 1, castNumber<NumKind::Long>);
    in.addBuiltin("int64_t", 1, 1, castNumber<NumKind::Long>);
    in.addBuiltin("unsigned_long", 1, 1, castNumber<NumKind::ULong>);
    in.addBuiltin("uint64_t", 1, 1, castNumber<NumKind::ULong>);
    in.addBuiltin("size_t", 1, 1, castNumber<NumKind::ULong>);
    in.addBuiltin("long_long", 1, 1, castNumber<NumKind::LongLong>);
    in.addBuiltin("unsigned_long_long", 1, 1, castNumber<NumKind::ULongLong>);
    in.addBuiltin("double", 1, 1, castNumber<NumKind::Double>);
    in.addBuiltin("float", 1, 1, castNumber<NumKind::Float>);
    in.addBuiltin("char", 1, 1, castNumber<NumKind::Char>);
    in.addBuiltin("size", 1, 1, fnSize);
    in.addBuiltin("empty", 1, 1, fnEmpty);
    in.addBuiltin("clear", 1, 1, fnClear);
    in.addBuiltin("push_back", 2, 2, fnPushBack);
    in.addBuiltin("pop_back", 1, 1, fnPopBack);
    in.addBuiltin("front", 1, 1, fnFrontBack);
    in.addBuiltin("back", 1, 1, fnFrontBack);
    in.addBuiltin("erase_at", 2, 2, fnEraseAt);
    in.addBuiltin("insert_at", 3, 3, fnInsertAt);
    in.addBuiltin("resize", 2, 3, fnResize);
    in.addBuiltin("count", 2, 2, fnCount);
    in.addBuiltin("erase", 2, 2, fnErase);
    in.addBuiltin("substr", 2, 3, fnSubstr);
    // Only find goes through fnFind, because it also accepts vectors; the other searches go
    // straight to the string version.
    in.addBuiltin("find", 2, 3, fnFind);
    for (const char* f : {"rfind", "find_first_of", "find_last_of", "find_first_not_of", "find_last_not_of"})
        in.addBuiltin(f, 2, 3, fnFindString);
    in.addBuiltin("trim", 1, 1, fnTrim);
    in.addBuiltin("ltrim", 1, 1, fnTrim);
    in.addBuiltin("rtrim", 1, 1, fnTrim);
    in.addBuiltin("c_str", 1, 1, fnCStr);
    in.addBuiltin("data", 1, 1, fnCStr);
    in.addBuiltin("first", 1, 1, fnFirst);
    in.addBuiltin("second", 1, 1, fnFirst);
    in.addBuiltin("is_var_null", 1, 1, fnIsVarNull);
    in.addBuiltin("is_var_undef", 1, 1, fnIsVarUndef);
    in.addBuiltin("type_name", 1, 1, fnTypeName);
    in.addBuiltin("is_type", 2, 2, fnIsType);
    in.addBuiltin("function_exists", 1, 1, fnFunctionExists);
    // The first argument is the function to ask about, which leaves room for up to 63 arguments to
    // test it with.
    in.addBuiltin("call_exists", 1, 64, fnCallExists);
    in.addBuiltin("for_each", 2, 2, fnForEach);
    in.addBuiltin("map", 2, 2, fnMap);
    in.addBuiltin("filter", 2, 2, fnFilter);
    in.addBuiltin("foldl", 3, 3, fnFoldl);
    in.addBuiltin("join", 2, 2, fnJoin);
    in.addBuiltin("reverse", 1, 1, fnReverse);
    in.addBuiltin("contains", 2, 2, fnContains);
    in.addBuiltin("max", 2, 2, fnMinMax);
    in.addBuiltin("min", 2, 2, fnMinMax);
    in.addBuiltin("odd", 1, 1, fnOddEven);
    in.addBuiltin("even", 1, 1, fnOddEven);
    in.addBuiltin("sum", 1, 1, fnSumProduct);
    in.addBuiltin("product", 1, 1, fnSumProduct);
    in.addBuiltin("take", 2, 2, fnTakeDrop);
    in.addBuiltin("drop", 2, 2, fnTakeDrop);
    in.addBuiltin("generate_range", 2, 2, fnGenerateRange);
    in.addBuiltin("concat", 2, 2, fnConcat);
    in.addBuiltin("zip", 2, 2, fnZip);
    in.addBuiltin("puts", 1, 1, fnPrint);
    in.addBuiltin("print", 1, 1, fnPrint);
    in.addBuiltin("eval", 1, 1, fnEval);
    in.addBuiltin("throw", 1, 1, fnThrow);
    in.addBuiltin("what", 1, 1, fnWhat);
    in.addBuiltin("reason", 1, 1, fnWhat);
    in.addBuiltin("Vector", 0, 0, fnNewVector);
    in.addBuiltin("Map", 0, 0, fnNewMap);
    // Accepted so that scripts can call it, but it has no effect.
    in.addBuiltin("dump_system", 0, 0, fnNothing);
    // Yields a new empty map, through the same function as Map.
    in.addBuiltin("get_functions", 0, 0, fnNewMap);
}

}  // namespace qv::script
