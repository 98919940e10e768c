// Syntax tree of a parsed script text.
#pragma once

#include <deque>
#include <memory>
#include <unordered_map>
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

struct Node;

// What a def, a lambda or a typed catch declares.
struct Signature {
    std::vector<Param> params;
    std::vector<std::string> captures;  // lambdas
    const Node* guard = nullptr;        // defs: the guard expression (one of the children)
    const Node* body = nullptr;         // defs and lambdas: the body block (one of the children)
};

// Nodes live in their program's node store and point at each other.
struct Node {
    NodeKind kind;
    Op op = Op::None;
    bool flag = false;  // Block: opens a scope; Method: written with ( ); Try: has finally
    int depth = 1;
    int line = 0;
    int col = 0;
    std::string text;
    Ref literal;  // Literal: the constant it stands for (equal constants share one)
    std::vector<Node*> kids;
    std::unique_ptr<Signature> sig;  // Def, Lambda, Catch (the rest have none: nodes stay small)
    Node(NodeKind k, int l, int c) : kind(k), line(l), col(c) {}
    Signature& signature() {
        if (!sig) sig = std::make_unique<Signature>();
        return *sig;
    }

    // The children by their role.  The parser adds them in this order:
    //   Assign: target, source              Binary, And, Or: left, right
    //   Unary: operand                      RangeLit: from, to
    //   If, Ternary: condition, then, otherwise (an If's may be absent)
    //   While: condition, loop body         For: init, condition, step, loop body
    //   ForRange: range, loop body          Index: indexed, index
    //   VarDecl, GlobalDecl, Return: initial value (may be absent)
    //   Call: callee, then the arguments    Method: the receiver, then the arguments
    //   Switch: subject, then Case and Default clauses
    //   Case: value, body                   Default, Catch: body
    //   Try: body, the Catch clauses, then the finally block when flag is set
    //   Block, Interp, VectorLit and MapLit (key, value, key, ...): their items
    const Node* target() const { return kids[0]; }
    const Node* source() const { return kids[1]; }
    const Node* left() const { return kids[0]; }
    const Node* right() const { return kids[1]; }
    const Node* operand() const { return kids[0]; }
    const Node* from() const { return kids[0]; }
    const Node* to() const { return kids[1]; }
    const Node* condition() const { return kids[kind == NodeKind::For ? 1 : 0]; }
    const Node* thenBranch() const { return kids[1]; }
    const Node* elseBranch() const { return kids.size() > 2 ? kids[2] : nullptr; }
    const Node* forInit() const { return kids[0]; }
    const Node* forStep() const { return kids[2]; }
    const Node* loopBody() const { return kids.back(); }
    const Node* range() const { return kids[0]; }
    const Node* indexed() const { return kids[0]; }
    const Node* index() const { return kids[1]; }
    const Node* initial() const { return kids.empty() ? nullptr : kids[0]; }
    const Node* callee() const { return kids[0]; }
    size_t argumentCount() const { return kids.size() - 1; }
    const Node* argument(size_t i) const { return kids[i + 1]; }
    const Node* subject() const { return kids[0]; }
    size_t clauseCount() const { return kids.size() - 1; }
    const Node* clause(size_t i) const { return kids[i + 1]; }
    const Node* caseValue() const { return kids[0]; }
    const Node* clauseBody() const { return kids.back(); }
    const Node* tryBody() const { return kids[0]; }
    const Node* finallyBlock() const { return flag ? kids.back() : nullptr; }
    size_t catchCount() const { return kids.size() - 1 - (flag ? 1 : 0); }
    const Node* catchClause(size_t i) const { return kids[i + 1]; }
    size_t itemCount() const { return kids.size(); }
    const Node* item(size_t i) const { return kids[i]; }
    const std::vector<Node*>& items() const { return kids; }
};

// Every node of a program, allocated in blocks and freed together.
struct NodeStore {
    std::deque<Node> nodes;
    // The constants of the text, one box per distinct short constant.
    std::unordered_map<std::string, Ref> constants;
};

struct Program {
    NodeStore store;
    Node* root = nullptr;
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
