/*
 * Keeps the binary operators in one table and translates between operators and their text. The
 * parser takes the node kind, operation and binding level from a table entry, and opText()
 * supplies the text for error messages.
 */
#include "admin/script/Operators.h"

#include <cstring>

namespace qv::script {

// In 1 + 2 * 3 the * at level 9 is grouped before the + at level 8. "||" and "&&" carry Op::None
// because their node kind alone tells them apart.
const BinaryOperator kBinaryOperators[] = {
    {"||", 0, NodeKind::Or, Op::None},      {"&&", 1, NodeKind::And, Op::None},
    {"|", 2, NodeKind::Binary, Op::BitOr},  {"^", 3, NodeKind::Binary, Op::BitXor},
    {"&", 4, NodeKind::Binary, Op::BitAnd}, {"==", 5, NodeKind::Binary, Op::Eq},
    {"!=", 5, NodeKind::Binary, Op::Ne},    {"<", 6, NodeKind::Binary, Op::Lt},
    {"<=", 6, NodeKind::Binary, Op::Le},    {">", 6, NodeKind::Binary, Op::Gt},
    {">=", 6, NodeKind::Binary, Op::Ge},    {"<<", 7, NodeKind::Binary, Op::Shl},
    {">>", 7, NodeKind::Binary, Op::Shr},   {"+", 8, NodeKind::Binary, Op::Add},
    {"-", 8, NodeKind::Binary, Op::Sub},    {"*", 9, NodeKind::Binary, Op::Mul},
    {"/", 9, NodeKind::Binary, Op::Div},    {"%", 9, NodeKind::Binary, Op::Mod},
};
// Counted here because other sources see only an array of unknown size.
const size_t kBinaryOperatorCount = sizeof kBinaryOperators / sizeof kBinaryOperators[0];

// Compares the whole text, so the order of entries does not matter: "<" never matches "<=".
const BinaryOperator* binaryOperatorOf(const char* text) {
    for (size_t i = 0; i < kBinaryOperatorCount; ++i)
        if (std::strcmp(kBinaryOperators[i].text, text) == 0) return &kBinaryOperators[i];
    return nullptr;
}

const char* opText(Op op) {
    switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::BitAnd: return "&";
    case Op::BitOr: return "|";
    case Op::BitXor: return "^";
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::Neg: return "-";
    case Op::Plus: return "+";
    case Op::Not: return "!";
    case Op::Compl: return "~";
    case Op::Inc: return "++";
    case Op::Dec: return "--";
    // Op::None ends up here.
    default: return "?";
    }
}

}  // namespace qv::script
