// The operator table of the script language: each binary operator's text,
// how tightly it binds and what it does.
#pragma once

#include <cstddef>

#include "admin/script/Ast.h"

namespace qv::script {

// The binary operators and how tightly each binds: a higher level binds
// tighter, and operators of one level group from the left.  (Assignment,
// the conditional operator and the prefix operators have rules of their own.)
struct BinaryOperator {
    const char* text;
    int level;
    NodeKind kind;
    Op op;
};

extern const BinaryOperator kBinaryOperators[];
extern const size_t kBinaryOperatorCount;

// The binary operator written as text; null for any other text.
const BinaryOperator* binaryOperatorOf(const char* text);

}  // namespace qv::script
