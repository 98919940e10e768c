// The numbers of the script language: every C++ arithmetic kind, the
// conversions between them and their text, and the arithmetic as C++ does
// it (the usual arithmetic conversions, then the operator in the common kind).
#pragma once

#include <cstdint>
#include <string>

namespace qv::script {

class Value;
enum class Op : uint8_t;

enum class NumKind : uint8_t { Char, Int, UInt, Long, ULong, LongLong, ULongLong, Float, Double };

// A number with the C++ type it would have: integers are kept in 64 bits
// and truncated to their kind's width after every operation.
struct Number {
    NumKind kind = NumKind::Int;
    union {
        int64_t i;
        uint64_t u;
        double d;
    };
    Number() : i(0) {}
    static Number ofInt(int32_t v) { Number n; n.kind = NumKind::Int; n.i = v; return n; }
    static Number of(NumKind k, int64_t v);
    static Number ofUnsigned(NumKind k, uint64_t v);
    static Number ofDouble(NumKind k, double v);
    bool isFloating() const { return kind == NumKind::Float || kind == NumKind::Double; }
    bool isSigned() const;
    int64_t asInt64() const;
    uint64_t asUInt64() const;
    double asDouble() const;
    Number convertTo(NumKind k) const;
};

const char* numKindName(NumKind k);
// "2.5", "0.333333", "1e+10": the default format of a C++ output stream.
std::string formatDouble(double d);
std::string numberToString(const Number& n);

// char widens to int; every other kind stays.
NumKind promote(NumKind k);
bool signedKind(NumKind k);
// The kind both operands of a binary operator convert to.
NumKind commonKind(NumKind a, NumKind b);

// + - * / % & | ^ and the comparisons; << and >>.  Division by zero and
// an operator a kind has not (% on a double) are script errors.
Value numericOp(Op op, const Number& x, const Number& y);
Value shiftOp(Op op, const Number& x, const Number& y);

}  // namespace qv::script
