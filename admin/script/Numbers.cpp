/*
 * Carries out binary operators and shifts by bringing the operands to one kind, computing in 64
 * bits or in double, and cutting the result back to that kind. numericOp() chooses the kind with
 * commonKind() and converts through convertTo(), while shiftOp() goes by the left operand's kind
 * alone. Integer results pass through Number::of(), which leaves the union sign-extended or
 * zero-extended from the kind's width, and the comparisons read all 64 bits and rely on that.
 * Values that start as a double go through ofDouble(), which settles out of range input before it
 * casts.
 */
#include "admin/script/Numbers.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "admin/script/Ast.h"
#include "admin/script/Value.h"

namespace qv::script {

namespace {

int bitsOf(NumKind k) {
    switch (k) {
    case NumKind::Char: return 8;
    case NumKind::Int:
    case NumKind::UInt: return 32;
    default: return 64;
    }
}
// Char and the floating kinds land in the default, so commonKind() has to deal with floating
// operands and promote the rest before it compares ranks.
int rankOf(NumKind k) {
    switch (k) {
    case NumKind::Int:
    case NumKind::UInt: return 1;
    case NumKind::Long:
    case NumKind::ULong: return 2;
    default: return 3;
    }
}

// Gives 64 for Char as well, so a kind is promoted before it gets here.
int widthOf(NumKind k) { return (k == NumKind::Int || k == NumKind::UInt) ? 32 : 64; }

NumKind unsignedOf(NumKind k) {
    switch (k) {
    case NumKind::Int: return NumKind::UInt;
    case NumKind::Long: return NumKind::ULong;
    case NumKind::LongLong: return NumKind::ULongLong;
    default: return k;
    }
}

}  // namespace

NumKind promote(NumKind k) { return k == NumKind::Char ? NumKind::Int : k; }

// Leaves Char out, because the kinds passed in here have already been through promote().
// Number::isSigned() does count Char, and the floating kinds too.
bool signedKind(NumKind k) { return k == NumKind::Int || k == NumKind::Long || k == NumKind::LongLong; }

// C++'s usual arithmetic conversions.
NumKind commonKind(NumKind a, NumKind b) {
    if (a == NumKind::Double || b == NumKind::Double) return NumKind::Double;
    if (a == NumKind::Float || b == NumKind::Float) return NumKind::Float;
    a = promote(a);
    b = promote(b);
    if (a == b) return a;
    bool sa = signedKind(a), sb = signedKind(b);
    if (sa == sb) return rankOf(a) >= rankOf(b) ? a : b;
    NumKind s = sa ? a : b, u = sa ? b : a;
    // With mixed signs the unsigned kind wins at equal or higher rank: Int -1 < UInt 1 is compared
    // as 4294967295 < 1 and is false.
    if (rankOf(u) >= rankOf(s)) return u;
    // A wider signed kind can hold every value of the unsigned one, so Long with UInt stays Long.
    // LongLong with ULong are both 64 bits wide, so the line after this gives ULongLong.
    if (widthOf(s) > widthOf(u)) return s;
    return unsignedOf(s);
}

Value numericOp(Op op, const Number& x, const Number& y) {
    NumKind k = commonKind(x.kind, y.kind);
    Number a = x.convertTo(k), b = y.convertTo(k);
    if (k == NumKind::Double || k == NumKind::Float) {
        double p = a.d, q = b.d;
        switch (op) {
        case Op::Add: return Value::number(Number::ofDouble(k, p + q));
        case Op::Sub: return Value::number(Number::ofDouble(k, p - q));
        case Op::Mul: return Value::number(Number::ofDouble(k, p * q));
        case Op::Div: return Value::number(Number::ofDouble(k, p / q));
        case Op::Eq: return Value::boolean(p == q);
        case Op::Ne: return Value::boolean(p != q);
        case Op::Lt: return Value::boolean(p < q);
        case Op::Le: return Value::boolean(p <= q);
        case Op::Gt: return Value::boolean(p > q);
        case Op::Ge: return Value::boolean(p >= q);
        default: throwEval(std::string("Error with numeric operator calling: ") + opText(op));
        }
    }
    bool sgn = signedKind(k);
    // Add, subtract and multiply work on the unsigned bits for signed kinds too: the low bits are
    // the same, and unsigned overflow is defined. Int 2147483647 + 1 gives 2147483648 here, which
    // Number::of() turns into -2147483648.
    uint64_t p = a.u, q = b.u;
    switch (op) {
    case Op::Add: return Value::number(Number::ofUnsigned(k, p + q));
    case Op::Sub: return Value::number(Number::ofUnsigned(k, p - q));
    case Op::Mul: return Value::number(Number::ofUnsigned(k, p * q));
    case Op::Div:
    case Op::Mod: {
        // Integers alone are tested for zero; the floating branch above leaves p / q to yield an
        // infinity or NaN.
        if (q == 0) throwNative("Arithmetic error: divide by zero");
        if (sgn) {
            int64_t sp = a.i, sq = b.i;
            // The lowest 64-bit value divided by -1 does not fit and is undefined in C++, for % as
            // well. Negating the unsigned bits wraps instead, and the remainder by -1 is 0 for
            // every dividend.
            if (sq == -1) return Value::number(Number::ofUnsigned(k, op == Op::Div ? 0 - p : 0));
            return Value::number(Number::of(k, op == Op::Div ? sp / sq : sp % sq));
        }
        return Value::number(Number::ofUnsigned(k, op == Op::Div ? p / q : p % q));
    }
    case Op::BitAnd: return Value::number(Number::ofUnsigned(k, p & q));
    case Op::BitOr: return Value::number(Number::ofUnsigned(k, p | q));
    case Op::BitXor: return Value::number(Number::ofUnsigned(k, p ^ q));
    case Op::Eq: return Value::boolean(p == q);
    case Op::Ne: return Value::boolean(p != q);
    case Op::Lt: return Value::boolean(sgn ? a.i < b.i : p < q);
    case Op::Le: return Value::boolean(sgn ? a.i <= b.i : p <= q);
    case Op::Gt: return Value::boolean(sgn ? a.i > b.i : p > q);
    case Op::Ge: return Value::boolean(sgn ? a.i >= b.i : p >= q);
    default: break;
    }
    throwEval(std::string("Error with numeric operator calling: ") + opText(op));
}

Value shiftOp(Op op, const Number& x, const Number& y) {
    if (x.isFloating() || y.isFloating()) throwEval(std::string("Error with numeric operator calling: ") + opText(op));
    NumKind k = promote(x.kind);
    Number a = x.convertTo(k);
    // The count is cut to the width of the left operand, since shifting by the full width or more
    // is undefined. For an Int, 1 << 33 shifts by 33 & 31 = 1 and gives 2.
    unsigned count = unsigned(y.asUInt64() & unsigned(widthOf(k) - 1));
    if (op == Op::Shl) return Value::number(Number::ofUnsigned(k, a.u << count));
    if (signedKind(k)) return Value::number(Number::of(k, a.i >> count));
    return Value::number(Number::ofUnsigned(k, a.u >> count));
}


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

// Narrows v to the width of k and widens it again, so equal numbers of one kind have equal bits:
// 4294967295 as Int is stored as -1, and -1 as UInt as 4294967295.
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
        // Casting a finite double beyond the float range is undefined, so it becomes an infinity
        // of the same sign: 1e39 turns into infinity.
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
        // At 64 bits the limits come from numeric_limits, because 2^63 as a double cannot be cast
        // to int64_t. Narrower kinds compute theirs: 3e9 as Int gives 2147483647.
        if (v <= lo) return of(k, bits == 64 ? std::numeric_limits<int64_t>::min() : int64_t(lo));
        if (v >= hi) return of(k, bits == 64 ? std::numeric_limits<int64_t>::max() : int64_t(hi) - 1);
        return of(k, int64_t(v));
    }
    double hi = std::ldexp(1.0, bits);
    // Negative values wrap as integers do: -1.5 is cut to -1 and becomes 4294967295 as UInt. The
    // fmax keeps the cast to int64_t in range. Values between -1 and 0 fall through to the zero
    // case below.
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
    // The source's sign decides how the bits are read, which matters for floating targets: the
    // largest ULong becomes about 1.8e19, not -1.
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
    // A Char prints as its character, so 65 gives "A" and not "65".
    if (n.kind == NumKind::Char) return std::string(1, char(n.i));
    return n.isSigned() ? std::to_string(n.i) : std::to_string(n.u);
}

}  // namespace qv::script
