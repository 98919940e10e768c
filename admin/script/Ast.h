// Syntax tree of a parsed script text.
#pragma once

#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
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

class NodeStore;

// The children of a node: a run of slots in the node store.
class NodeList {
public:
    Node* const* begin() const { return data_; }
    Node* const* end() const { return data_ + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Node* operator[](size_t i) const { return data_[i]; }
    Node* back() const { return data_[size_ - 1]; }
    void push(Node* kid, NodeStore& store);

private:
    Node** data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};

// Nodes live in their program's node store and point at each other.
struct Node {
    NodeKind kind;
    Op op = Op::None;
    bool flag = false;  // Block: opens a scope; Method: written with ( ); Try: has finally
    int depth = 1;
    int line = 0;
    int col = 0;
    const Ref* literal = nullptr;  // Literal: the constant it stands for (equal constants share one)
    NodeList kids;
    std::unique_ptr<Signature> sig;  // Def, Lambda, Catch (the rest have none: nodes stay small)
    Node(NodeKind k, int l, int c) : kind(k), line(l), col(c) {}
    // The name of an identifier, a declaration, a method or a typed catch
    // (held once per program), or empty.
    const std::string& text() const { return text_ ? *text_ : noText(); }
    void setText(const std::string& name) { text_ = &name; }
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
    const NodeList& items() const { return kids; }

private:
    static const std::string& noText() {
        static const std::string empty;
        return empty;
    }
    const std::string* text_ = nullptr;
};

// Every node of a program and the slots of their child lists, allocated in
// blocks and freed together.
class NodeStore {
public:
    std::deque<Node> nodes;
    // The constants of the text, one box per distinct short constant, and
    // while parsing, where each short one is.
    std::deque<Ref> constants;
    std::unordered_map<std::string, const Ref*> constantsByKey;

    // The one copy of a name, valid as long as the store.
    const std::string& name(const std::string& text) { return *names_.insert(text).first; }

    // Room for `count` child pointers, valid as long as the store.
    Node** slots(size_t count) {
        if (count > blockLeft_) {
            size_t size = count > kBlockSlots ? count : kBlockSlots;
            blocks_.push_back(std::make_unique<Node*[]>(size));
            next_ = blocks_.back().get();
            blockLeft_ = size;
        }
        Node** p = next_;
        next_ += count;
        blockLeft_ -= count;
        return p;
    }

private:
    static constexpr size_t kBlockSlots = 8192;
    std::unordered_set<std::string> names_;
    std::vector<std::unique_ptr<Node*[]>> blocks_;
    Node** next_ = nullptr;
    size_t blockLeft_ = 0;
};

inline void NodeList::push(Node* kid, NodeStore& store) {
    if (size_ == capacity_) {
        uint32_t grown = capacity_ ? capacity_ * 2 : 2;
        Node** moved = store.slots(grown);
        for (uint32_t i = 0; i < size_; ++i) moved[i] = data_[i];
        data_ = moved;
        capacity_ = grown;
    }
    data_[size_++] = kid;
}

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
