// Syntax tree of a parsed script text.
//
// The nodes of a program lie packed in one buffer of 32-bit words, in the
// order the parser finishes them (children before their parent).  A node is
// an 8-byte header (where it starts in the text, its kind and a few small
// fields) preceded by its payload words: the distances back to its
// children's headers and, for some kinds, a name or a signature by number.
// (The nodes most texts are made of keep even that in the header, or find
// a child as the node just before them.)
// Names, constants and signatures are kept once per program in the
// SyntaxTree, which also turns a node's place in the text into a line and a
// column when one is reported.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// What a def, a lambda or a typed catch declares.
struct Signature {
    std::vector<Param> params;
    std::vector<std::string> captures;  // lambdas
};

// A place in a script text, counted from 1 (columns in bytes).
struct Position {
    int line = 0;
    int col = 0;
};

// How a kind of node keeps its payload.
enum class NodeLayout : uint8_t {
    Leaf,      // no payload; the header holds a constant's or a name's number
    Prefix,    // no payload; the one child is the node just before
    Infix,     // the right child is the node just before; the left one's distance is in
               // the header when it is short (as it mostly is), else in the payload
    Children,  // payload: the named fields (last first), the children (NodeLinks), their count
};

// The payload of each kind: its layout and how many named fields (a name,
// then a signature) it has beside its children.
struct NodeShape {
    NodeLayout layout = NodeLayout::Children;
    uint8_t fields = 0;
};
constexpr NodeShape shapeFor(NodeKind k) {
    switch (k) {
    case NodeKind::Literal:
    case NodeKind::Ident: return {NodeLayout::Leaf, 0};
    case NodeKind::Unary: return {NodeLayout::Prefix, 0};
    case NodeKind::Binary:
    case NodeKind::And:
    case NodeKind::Or: return {NodeLayout::Infix, 0};
    case NodeKind::VarDecl:
    case NodeKind::GlobalDecl:
    case NodeKind::Method:
    case NodeKind::ForRange: return {NodeLayout::Children, 1};
    case NodeKind::Def:
    case NodeKind::Lambda:
    case NodeKind::Catch: return {NodeLayout::Children, 2};
    default: return {NodeLayout::Children, 0};
    }
}
// (The same as a table, looked up at every step of the interpreter.)
struct NodeShapes {
    static constexpr size_t kinds = size_t(NodeKind::Noop) + 1;
    NodeShape of[kinds];
    constexpr NodeShapes() : of() {
        for (size_t k = 0; k < kinds; ++k) of[k] = shapeFor(NodeKind(k));
    }
};
inline constexpr NodeShapes kNodeShapes{};
inline NodeShape shapeOf(NodeKind k) { return kNodeShapes.of[size_t(k)]; }

// A named field that is absent (a catch without a variable or a type).
constexpr uint32_t kNoField = 0xffffffffu;
// How many names or constants a Leaf header can number.
constexpr uint32_t kLeafSlots = 1u << 24;
// The longest distance an Infix header holds itself.
constexpr uint32_t kShortDistance = 255;

struct Node;

// One child of a node that keeps its children as a list: a payload word
// holding the distance back from itself to the child's header.
struct NodeLink {
    uint32_t distance;
    const Node* node() const {
        return reinterpret_cast<const Node*>(reinterpret_cast<const uint32_t*>(this) - distance);
    }
    operator const Node*() const { return node(); }
    const Node* operator->() const { return node(); }
};
static_assert(sizeof(NodeLink) == 4, "a link is one word");

// The children of such a node in their order (a view of the node itself).
class NodeRange {
public:
    const NodeLink* begin() const;
    const NodeLink* end() const;
    size_t size() const;
};

// A node's header.  Its children are found from its own place in the
// buffer; its name, constant, signature and line need its SyntaxTree.
struct Node {
    uint32_t offset;  // where the node starts in the text (bytes)
    NodeKind kind;
    // Leaf: the number of its constant or name; others: the operator, the
    // flag and (Infix) the short distance back to the left child or 0.
    uint8_t small[3];

    Op op() const { return shapeOf(kind).layout == NodeLayout::Leaf ? Op::None : Op(small[0]); }
    // Block: opens a scope; Method: written with ( ); Try: has finally;
    // Def: has a guard.
    bool flag() const { return shapeOf(kind).layout != NodeLayout::Leaf && small[1] != 0; }
    uint32_t leafSlot() const {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        uint32_t w;  // (the kind and the three small bytes in one load, the kind lowest)
        std::memcpy(&w, reinterpret_cast<const unsigned char*>(this) + sizeof offset, sizeof w);
        return w >> 8;
#else
        return uint32_t(small[0]) | uint32_t(small[1]) << 8 | uint32_t(small[2]) << 16;
#endif
    }

    // (Of the kinds that keep their children as a list: Children layout.)
    const NodeRange& children() const { return *reinterpret_cast<const NodeRange*>(this); }
    // The named field i (0: the name, 1: the signature) of the kinds that have them.
    uint32_t field(unsigned i) const { return word(1 + word(0) + i); }

    // The children by their role, in the order the parser adds them:
    //   Assign: target, source              Binary, And, Or: left, right
    //   Unary: operand                      RangeLit: from, to
    //   If, Ternary: condition, then, otherwise (an If's may be absent)
    //   While: condition, loop body         For: init, condition, step, loop body
    //   ForRange: range, loop body          Index: indexed, index
    //   VarDecl, GlobalDecl, Return: initial value (may be absent)
    //   Call: callee, then the arguments    Method: the receiver, then the arguments
    //   Switch: subject, then Case and Default clauses
    //   Case: value, body                   Default, Catch: body
    //   Def: the guard when flag is set, then the body      Lambda: body
    //   Try: body, the Catch clauses, then the finally block when flag is set
    //   Block, Interp, VectorLit and MapLit (key, value, key, ...): their items
    // (Each of these is asked of kinds of one layout only, so it goes to
    // the child directly.)
    const Node* target() const { return listed(0); }
    const Node* source() const { return listed(1); }
    const Node* left() const { return small[2] != 0 ? back(small[2]) : back(word(0)); }
    const Node* right() const { return justBefore(small[2] != 0 ? 0 : 1); }
    const Node* operand() const { return justBefore(0); }
    const Node* from() const { return listed(0); }
    const Node* to() const { return listed(1); }
    const Node* condition() const { return listed(kind == NodeKind::For ? 1 : 0); }
    const Node* thenBranch() const { return listed(1); }
    const Node* elseBranch() const { return listedCount() > 2 ? listed(2) : nullptr; }
    const Node* forInit() const { return listed(0); }
    const Node* forStep() const { return listed(2); }
    const Node* loopBody() const { return lastListed(); }
    const Node* range() const { return listed(0); }
    const Node* indexed() const { return listed(0); }
    const Node* index() const { return listed(1); }
    const Node* initial() const { return listedCount() == 0 ? nullptr : listed(0); }
    const Node* callee() const { return listed(0); }
    size_t argumentCount() const { return listedCount() - 1; }
    const Node* argument(size_t i) const { return listed(i + 1); }
    const Node* subject() const { return listed(0); }
    size_t clauseCount() const { return listedCount() - 1; }
    const Node* clause(size_t i) const { return listed(i + 1); }
    const Node* caseValue() const { return listed(0); }
    const Node* clauseBody() const { return lastListed(); }
    const Node* guard() const { return flag() ? listed(0) : nullptr; }
    const Node* body() const { return lastListed(); }
    const Node* tryBody() const { return listed(0); }
    const Node* finallyBlock() const { return flag() ? lastListed() : nullptr; }
    size_t catchCount() const { return listedCount() - 1 - (flag() ? 1 : 0); }
    const Node* catchClause(size_t i) const { return listed(i + 1); }
    size_t itemCount() const { return listedCount(); }
    const Node* item(size_t i) const { return listed(i); }
    const NodeRange& items() const { return children(); }

private:
    const uint32_t* self() const { return reinterpret_cast<const uint32_t*>(this); }
    // Payload word i, counted back from the header.
    uint32_t word(size_t i) const { return self()[-1 - long(i)]; }
    const NodeLink* childLinks() const { return reinterpret_cast<const NodeLink*>(self() - 1 - word(0)); }
    friend class NodeRange;
    const Node* back(uint32_t distance) const { return reinterpret_cast<const Node*>(self() - distance); }
    // The header of the node that ends where this one's payload begins.
    const Node* justBefore(size_t payloadWords) const {
        return reinterpret_cast<const Node*>(self() - payloadWords) - 1;
    }
    // The children of the Children layout.
    size_t listedCount() const { return word(0); }
    const Node* listed(size_t i) const { return childLinks()[i].node(); }
    const Node* lastListed() const { return listed(listedCount() - 1); }
};
static_assert(sizeof(Node) == 8, "a node header is two words");

inline const NodeLink* NodeRange::begin() const { return reinterpret_cast<const Node*>(this)->childLinks(); }
inline const NodeLink* NodeRange::end() const {
    return reinterpret_cast<const NodeLink*>(reinterpret_cast<const uint32_t*>(this) - 1);
}
inline size_t NodeRange::size() const { return reinterpret_cast<const Node*>(this)->word(0); }

// The words of a program's nodes, grown in place.
class NodeBuffer {
public:
    NodeBuffer() = default;
    ~NodeBuffer() { std::free(words_); }
    NodeBuffer(const NodeBuffer&) = delete;
    NodeBuffer& operator=(const NodeBuffer&) = delete;

    size_t size() const { return size_; }
    uint32_t* data() { return words_; }
    const uint32_t* data() const { return words_; }
    // Room for n more words at the end; what was there stays (but may move).
    uint32_t* grow(size_t n);
    // Lets go of the room beyond the words in use.
    void shrink();

private:
    uint32_t* words_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Every node of a program with its names, constants and signatures, and
// where the lines of its text begin.
class SyntaxTree {
public:
    NodeBuffer nodes;
    std::vector<std::string> names;
    std::vector<Ref> constants;
    std::vector<Signature> signatures;
    std::vector<uint32_t> lineStarts;  // the offset of each line's first byte

    // The name of an identifier, a declaration, a method, a ranged for or a
    // catch's variable; empty when it has none.
    const std::string& name(const Node* n) const {
        uint32_t i = n->kind == NodeKind::Ident ? n->leafSlot() : n->field(0);
        return i == kNoField ? noName() : names[i];
    }
    // The constant a Literal stands for (equal short constants share one).
    const Ref& constant(const Node* n) const { return constants[n->leafSlot()]; }
    // What a def, a lambda or a typed catch declares; null for an untyped catch.
    const Signature* signature(const Node* n) const {
        uint32_t i = n->field(1);
        return i == kNoField ? nullptr : &signatures[i];
    }
    Position where(uint32_t offset) const;
    Position where(const Node* n) const { return where(n->offset); }

    // Notes where the lines of text begin.
    void indexLines(const std::string& text);
    // About how many bytes the tree holds (its nodes, tables and line index).
    size_t heldBytes() const;

private:
    static const std::string& noName() {
        static const std::string empty;
        return empty;
    }
};

struct Program {
    SyntaxTree tree;
    const Node* root = nullptr;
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
