// Syntax tree of a parsed script text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "admin/script/ScriptErrors.h"
#include "admin/script/Value.h"

namespace qv::script {

enum class Op : uint8_t {
    None, Add, Sub, Mul, Div, Mod, Shl, Shr, BitAnd, BitOr, BitXor, Eq, Ne, Lt, Le, Gt, Ge,
    Neg, Plus, Not, Compl, Inc, Dec
};
const char* opText(Op op);

enum class NodeKind : uint8_t {
    Block, Literal, Interp, Ident, VarDecl, GlobalDecl, Assign, Binary, And, Or, Ternary, Unary,
    Call, Method, Index, VectorLit, MapLit, RangeLit, Lambda, Def, If, While, For, ForRange,
    Switch, Case, Default, Try, Catch, Return, Break, Continue, Noop
};

struct Param {
    std::string name;
    std::string type;  // empty: any type
};

struct Node {
    NodeKind kind;
    Op op = Op::None;
    bool flag = false;  // Block: opens a scope; Method: written with ( ); Try: has finally
    int line = 0;
    int col = 0;
    std::string text;
    Ref literal;  // Literal: the constant it stands for
    std::vector<std::unique_ptr<Node>> kids;
    std::vector<Param> params;       // Def, Lambda
    std::vector<std::string> names;  // Lambda captures
    Node* guard = nullptr;           // Def: guard expression (one of kids)
    Node* body = nullptr;            // Def, Lambda: body block (one of kids)
    int depth = 1;
    Node(NodeKind k, int l, int c) : kind(k), line(l), col(c) {}
};

struct Program {
    std::unique_ptr<Node> root;
    std::string name;
};

struct ParseLimits {
    int depth = 256;
    size_t sourceBytes = 8u << 20;
};

// Parses a whole text; throws ScriptException (Eval) on a syntax error or
// an unsupported construct, naming line and column.
std::shared_ptr<Program> parseProgram(const std::string& text, const std::string& name, const ParseLimits& limits);

}  // namespace qv::script
