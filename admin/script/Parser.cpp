// The recursive-descent parser of the script language: tokens to the syntax
// tree.
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "admin/script/Ast.h"
#include "admin/script/Lexer.h"

namespace qv::script {

namespace {

// Tells whether a word is barred from being a name. Reserved words outside the list, such as
// Infinity, give false, so varDecl() and params() accept them as names.
bool isKeyword(const Token& t) {
    static const char* kw[] = {"def",   "var",      "auto",  "global",  "GLOBAL", "fun",    "if",
                               "else",  "while",    "for",   "break",   "continue", "return", "try",
                               "catch", "finally",  "switch", "case",   "default", "true",   "false",
                               "class", "attr"};
    if (!t.reserved) return false;  // (each keyword is a reserved word)
    for (const char* k : kw)
        if (t.text == k) return true;
    return false;
}

// A finished node: where its header is in the buffer, and how deep its
// subtree goes.
struct Built {
    // An index into the tree's word buffer, not a pointer, because the buffer may move when the
    // next node is written.
    uint32_t at = 0;
    int depth = 1;
};

// A node being built: its children wait on the builder's stack until it
// is finished.
struct Open {
    NodeKind kind = NodeKind::Noop;
    Op op = Op::None;
    // Its meaning depends on the kind: a block in braces, a def with a guard, a try with a
    // finally, or a member access with an argument list.
    bool flag = false;
    uint32_t offset = 0;
    // One for the node itself; Parser::add() raises it to one more than its deepest child.
    int depth = 1;
    size_t base = 0;                          // its first child on the stack
    uint32_t fields[2] = {kNoField, kNoField};  // name, signature
};

// Writes the nodes of one program, for its parser and for those of the
// ${...} parts of its strings.
class TreeBuilder {
public:
    explicit TreeBuilder(SyntaxTree& tree) : tree_(tree) {}

    SyntaxTree& tree() { return tree_; }
    // One stack serves all the nodes being built. A nested node pushes its children above those of
    // its parent and finish() takes them off again, so an inner node has to be finished before the
    // outer one gets its next child.
    std::vector<uint32_t>& kids() { return kids_; }

    Built leaf(NodeKind k, uint32_t offset, uint32_t slot) {
        // The slot is split over the three spare bytes of the header, lowest first, so it has to
        // fit 24 bits: 70000 is 0x011170 and is stored as 0x70, 0x11, 0x01.
        if (slot >= kLeafSlots) throwLimit("Script text too long");
        uint32_t* w = tree_.nodes.grow(2);
        new (w) Node{offset, k, {uint8_t(slot), uint8_t(slot >> 8), uint8_t(slot >> 16)}};
        last_ = uint32_t(tree_.nodes.size() - 2);
        return Built{last_, 1};
    }

    // Writes a node behind its children: first the payload, then the two-word header, whose index
    // is what parents refer to. How much payload there is depends on the layout, so that common
    // small nodes need little or none.
    Built finish(const Open& n) {
        const NodeShape shape = shapeOf(n.kind);
        const uint32_t* kid = kids_.data() + n.base;
        const size_t count = kids_.size() - n.base;
        size_t payload = 0;
        switch (shape.layout) {
        case NodeLayout::Leaf: payload = 0; break;
        case NodeLayout::Prefix:
            // The only child must be the node finished last. Its header then lies directly before
            // this one, and no distance has to be stored.
            if (count != 1 || kid[0] != last_) internalError();
            payload = 0;
            break;
        case NodeLayout::Infix:
            // The right operand must be the node finished last and is found directly before this
            // node. Only the left operand needs a distance: in a spare byte of the header if it is
            // short enough, otherwise in one word of payload.
            if (count != 2 || kid[1] != last_) internalError();
            payload = tree_.nodes.size() - kid[0] <= kShortDistance ? 0 : 1;
            break;
        // One word for each field, one for each child and one for the count. With one field and
        // two children that is 4 words, and the header starts 4 words after start.
        case NodeLayout::Children: payload = count + shape.fields + 1; break;
        }
        const size_t start = tree_.nodes.size();
        const uint32_t h = uint32_t(start + payload);
        uint32_t* w = tree_.nodes.grow(payload + 2);
        kid = kids_.data() + n.base;
        uint8_t shortDistance = 0;
        if (shape.layout == NodeLayout::Infix) {
            if (payload == 0)
                shortDistance = uint8_t(h - kid[0]);
            else
                *w++ = h - kid[0];
        } else if (shape.layout == NodeLayout::Children) {
            // Fields go in last to first, so two fields are laid out as fields[1], fields[0], then
            // the child distances, the count and the header. A reader has to walk back from the
            // header in exactly this order.
            for (unsigned f = shape.fields; f-- > 0;) *w++ = n.fields[f];
            // Each distance is measured from the word that holds it, not from the header: word 20
            // stores 8 for a child whose header is at word 12.
            for (size_t i = 0; i < count; ++i, ++w) *w = uint32_t(size_t(w - tree_.nodes.data()) - kid[i]);
            *w++ = uint32_t(count);
        }
        new (w) Node{n.offset, n.kind, {uint8_t(n.op), uint8_t(n.flag ? 1 : 0), shortDistance}};
        // Drops this node's children from the stack and leaves those of the enclosing nodes, which
        // lie below base.
        kids_.resize(n.base);
        last_ = h;
        return Built{h, n.depth};
    }

    uint32_t offsetOf(Built b) const { return node(b)->offset; }
    // (Valid until the next node is written.)
    const Node* node(Built b) const { return reinterpret_cast<const Node*>(tree_.nodes.data() + b.at); }

    // The one copy of a name in the program.
    uint32_t name(std::string_view text) {
        auto found = names_.find(text);
        if (found != names_.end()) return found->second;
        const uint32_t i = uint32_t(tree_.names.size());
        // The index is also used as the slot of an Ident leaf, so it is held to the same limit.
        if (i >= kLeafSlots) throwLimit("Script text too long");
        tree_.names.emplace_back(text);
        names_.emplace(text, i);
        return i;
    }

    // Constants are never changed, so equal short ones share one box.
    uint32_t constant(Value v) {
        // The first character of the key keeps the types apart, so the number 1 and the string "1"
        // never share a box. The kind is part of a number's key, so an Int 1 and a Long 1 stay
        // separate too.
        std::string key;
        RecentNumber* recent = nullptr;
        if (v.isNumber()) {
            // (Texts tend to use a few numbers many times: those seen lately
            // are found without building a key.)
            const Number& x = v.num();
            // The top eight bits of the product pick one of the 256 entries. Two numbers may fall
            // on the same entry, so kind and bits are compared before its slot is used; a miss
            // goes on to the map and overwrites the entry.
            recent = &recent_[(x.u * 0x9e3779b97f4a7c15ull + uint64_t(x.kind)) >> 56];
            if (recent->used && recent->kind == x.kind && recent->bits == x.u) return recent->slot;
            key.push_back('n');
            key.push_back(static_cast<char>(x.kind));
            key.append(reinterpret_cast<const char*>(&x.u), sizeof x.u);
        } else if (v.isBool()) {
            key = v.asBool() ? "t" : "f";
        } else if (v.isString() && v.str().size() <= 32) {
            key = "s" + v.str();
        } else {
            // Longer strings and the remaining types get a box of their own each time, without a
            // lookup.
            return addConstant(std::move(v));
        }
        uint32_t i;
        auto found = constants_.find(key);
        if (found != constants_.end()) {
            i = found->second;
        } else {
            // Passes a copy, because v is read once more below to fill the recent entry.
            i = addConstant(v);
            constants_.emplace(std::move(key), i);
        }
        if (recent) *recent = RecentNumber{true, v.num().kind, v.num().u, i};
        return i;
    }

    uint32_t signature(Signature sig) {
        tree_.signatures.push_back(std::move(sig));
        return uint32_t(tree_.signatures.size() - 1);
    }

private:
    [[noreturn]] static void internalError() { throwEval("Internal error while parsing"); }
    uint32_t addConstant(Value v) {
        tree_.constants.push_back(std::make_shared<Box>(std::move(v), Box::ProgramConstant()));
        return uint32_t(tree_.constants.size() - 1);
    }

    struct RecentNumber {
        bool used = false;
        NumKind kind = NumKind::Int;
        uint64_t bits = 0;
        uint32_t slot = 0;
    };

    SyntaxTree& tree_;
    RecentNumber recent_[256];
    std::vector<uint32_t> kids_;
    uint32_t last_ = 0;  // the node finished last
    // (The names are views into the text being parsed, which outlives the builder.)
    std::unordered_map<std::string_view, uint32_t> names_;
    std::unordered_map<std::string, uint32_t> constants_;
};

class Parser {
public:
    Parser(const std::string& text, size_t begin, size_t end, const ParseLimits& limits, TreeBuilder& builder)
        : text_(text), t_(text, begin, end, builder.tree()), limits_(limits), b_(builder) {}

    // Without a closer, statements() runs to the end of the text. The root block keeps its flag
    // false, which sets it apart from a block written in braces.
    Built program() {
        Open root = open(NodeKind::Block, cur());
        root.flag = false;
        statements(root, nullptr);
        if (cur().t != Tok::End) fail("Unparsed input");
        return finish(root);
    }

    // Parses the inside of a ${...}: one expression without assignment, with newlines allowed
    // around it and nothing after it.
    Built loneExpression() {
        skipNewlines();
        auto e = expr(false);
        skipNewlines();
        if (cur().t != Tok::End) fail("Unparsed input");
        return e;
    }

private:
    // Counts the nesting of the functions that hold one and ends the parse at the limit, before
    // the recursion can use up the stack. One pair of parentheses costs three levels, as it passes
    // through expr(), unary() and primary().
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > p.limits_.depth) p.tooDeep(p.cur().offset);
        }
        ~DepthGuard() { --p.depth_; }
    };

    // (The current token is asked for many times over: it is kept at hand;
    // tokens stay where they are while the stream grows or lets go of older ones.)
    const Token& cur() {
        // Comparing positions lets other methods move i_ directly, forwards or back, without
        // having to reset the cached token.
        if (curAt_ != i_ || !curToken_) {
            curToken_ = &t_.at(i_);
            curAt_ = i_;
        }
        return *curToken_;
    }
    const Token& ahead(size_t k) { return t_.at(i_ + k); }
    // Moves on one token but never past the end. The newline mode in force at this moment decides
    // whether newlines after the token are skipped, so a mode has to be changed before the call,
    // not after it.
    void next() {
        if (cur().t != Tok::End) {
            const Token& t = cur();
            lastWasBrace_ = t.t == Tok::Op && same(t.text, "}");
            ++i_;
            // Nothing looks further back than the token before the last.
            if (i_ > 2) t_.dropBefore(i_ - 2);
        }
        if (nlSkip_ > 0) skipNewlines();
    }
    void skipNewlines() {
        while (t_.at(i_).t == Tok::Newline) ++i_;
    }
    // (The first character decides most of these at once.)
    static bool same(std::string_view text, const char* s) {
        // Text and s must match in full: "=" against "==" passes the loop, but s still has a
        // character left, so the result is false.
        size_t i = 0;
        for (; i < text.size(); ++i)
            if (text[i] != s[i]) return false;  // (also at the end of s)
        return s[i] == '\0';
    }
    bool isOp(const char* op) {
        const Token& t = cur();
        return t.t == Tok::Op && t.text[0] == op[0] && same(t.text, op);
    }
    bool isIdent(const char* id) {
        const Token& t = cur();
        return t.t == Tok::Ident && t.text[0] == id[0] && same(t.text, id);
    }
    Position where(uint32_t offset) const { return b_.tree().where(offset); }
    [[noreturn]] void fail(const std::string& why) {
        const Position p = where(cur().offset);
        throwEval(why, p.line, p.col);
    }
    [[noreturn]] void unsupportedAt(const std::string& what, uint32_t offset) {
        const Position p = where(offset);
        unsupported(what, p.line, p.col);
    }
    // Throws with kind Limit, so a script that is nested too deeply can be told from one with a
    // syntax error.
    [[noreturn]] void tooDeep(uint32_t offset) {
        const Position p = where(offset);
        ScriptException e;
        e.kind = ScriptException::Kind::Limit;
        e.reason = "Parse depth limit reached";
        e.line = p.line;
        e.col = p.col;
        throw e;
    }
    void expect(const char* op, const char* why) {
        if (!isOp(op)) fail(why);
        next();
    }
    Open open(NodeKind k, const Token& at) { return open(k, at.offset); }
    // Notes the height of the child stack as the node's base. Operands parsed earlier may still be
    // added, because they are pushed only by add().
    Open open(NodeKind k, uint32_t offset) {
        Open n{k};
        n.offset = offset;
        n.base = b_.kids().size();
        return n;
    }
    Built finish(const Open& n) { return b_.finish(n); }
    // A node without children of its own.
    Built leaf(NodeKind k, const Token& at) { return finish(open(k, at)); }
    // Children have to be added in source order, as finish() writes them in the order they were
    // pushed.
    void add(Open& parent, Built kid) {
        if (kid.depth + 1 > parent.depth) parent.depth = kid.depth + 1;
        // A chain such as a + b + c is built in a loop and makes the tree deeper without deeper
        // recursion, so DepthGuard does not see it. This separate limit is four times as high:
        // with a depth of 100, a tree may have 400 levels.
        if (parent.depth > limits_.depth * 4) tooDeep(b_.offsetOf(kid));
        b_.kids().push_back(kid.at);
    }

    // Newlines are blanks inside ( ) and [ ], statement ends inside { }.
    struct NewlineMode {
        Parser& p;
        int saved;
        // Sets the mode outright instead of adding to it, so a block inside parentheses can switch
        // skipping off. When skipping starts, newlines at the current token are passed at once,
        // which allows a '(' on the line after 'if'.
        NewlineMode(Parser& parser, bool skip) : p(parser), saved(parser.nlSkip_) {
            p.nlSkip_ = skip ? 1 : 0;
            if (skip) p.skipNewlines();
        }
        // Called before the closing token is passed. In "f(a)" with b on the next line, next()
        // would otherwise swallow the newline, and b would be reported as missing a separator. The
        // destructor covers the paths that leave early.
        void restore() { p.nlSkip_ = saved; }
        ~NewlineMode() { p.nlSkip_ = saved; }
    };

    // A '}' counts as an end, so "{ return }" needs no separator. Nothing is consumed.
    bool atStatementEnd() {
        return cur().t == Tok::Newline || cur().t == Tok::End || isOp(";") || isOp("}");
    }

    // Reads statements until closer, which is left for the caller to pass, or until the end of the
    // text if closer is null.
    void statements(Open& block, const char* closer) {
        for (;;) {
            while (cur().t == Tok::Newline || isOp(";")) ++i_;
            if (cur().t == Tok::End) {
                if (closer) fail("Incomplete block, missing '}'");
                return;
            }
            if (closer && isOp(closer)) return;
            add(block, statement());
            // No separator is needed after a closing brace, so "if (a) { b } c" is two statements.
            // This also holds for an expression that ends with the body of a lambda.
            if (atStatementEnd() || lastWasBrace_) continue;
            // There is no postfix increment: in "x++" the expression ends after x, and the
            // operator left over gets this clearer message.
            if ((isOp("++") || isOp("--")) &&
                (ahead(1).t == Tok::Newline || ahead(1).t == Tok::End || (ahead(1).t == Tok::Op && ahead(1).text == ";")))
                fail("Incomplete prefix '" + std::string(cur().text) + "' expression");
            fail("Two expressions missing line separator");
        }
    }

    Built block() {
        DepthGuard g(*this);
        // Newlines end statements again, even if the block is the body of a lambda inside the
        // parentheses of a call.
        NewlineMode nl(*this, false);
        while (cur().t == Tok::Newline) ++i_;  // a brace on the next line
        if (!isOp("{")) fail("Incomplete block, missing '{'");
        Open b = open(NodeKind::Block, cur());
        b.flag = true;
        ++i_;
        statements(b, "}");
        // Back to the outer mode first: after the brace, newlines are skipped if the block stands
        // inside parentheses, and stay as statement ends if it does not.
        nl.restore();
        next();  // the closing brace
        lastWasBrace_ = true;
        return finish(b);
    }

    Built statement() {
        DepthGuard g(*this);
        lastWasBrace_ = false;
        const Token& t = cur();
        if (t.t == Tok::Ident && t.reserved) {
            const std::string_view w = t.text;
            if (w == "def") return def();
            if (w == "var" || w == "auto") return varDecl(NodeKind::VarDecl);
            if (w == "global" || w == "GLOBAL") return varDecl(NodeKind::GlobalDecl);
            if (w == "if") return ifStatement();
            if (w == "while") return whileStatement();
            if (w == "for") return forStatement();
            if (w == "switch") return switchStatement();
            if (w == "try") return tryStatement();
            if (w == "class" || w == "attr") unsupportedAt("'" + std::string(w) + "'", t.offset);
            if (w == "return") {
                Open r = open(NodeKind::Return, t);
                next();
                // A bare return gets no child.
                if (!atStatementEnd()) add(r, expr(true));
                return finish(r);
            }
            if (w == "break" || w == "continue") {
                // loops_ counts the loops and switches around this statement within the current
                // function body.
                if (loops_ == 0) fail("Unexpected `" + std::string(w) + "` statement outside of a loop");
                Built r = leaf(w == "break" ? NodeKind::Break : NodeKind::Continue, t);
                next();
                return r;
            }
        }
        if (isOp("{")) return block();
        return expr(true);
    }

    std::vector<Param> params() {
        NewlineMode nl(*this, true);
        expect("(", "Incomplete function definition, missing '('");
        std::vector<Param> ps;
        while (!isOp(")")) {
            if (isOp("&")) unsupportedAt("reference parameter", cur().offset);
            if (cur().t != Tok::Ident || isKeyword(cur())) fail("Incomplete parameter list");
            Param p;
            // The first word is taken as the name until a second one follows; then it becomes the
            // type. "(int a, b)" gives a with type int, and b with no type.
            p.name = std::string(cur().text);
            next();
            if (cur().t == Tok::Ident) {
                p.type = p.name;
                p.name = std::string(cur().text);
                next();
            }
            if (isOp("&")) unsupportedAt("reference parameter", cur().offset);
            ps.push_back(p);
            // The loop tests for ')' again after a comma, so a trailing comma is accepted.
            if (isOp(",")) {
                next();
                continue;
            }
            if (!isOp(")")) fail("Incomplete parameter list, missing ')'");
        }
        nl.restore();
        next();
        return ps;
    }

    Built def() {
        Open d = open(NodeKind::Def, cur());
        next();
        if (cur().t != Tok::Ident || isKeyword(cur())) fail("Missing function name in definition");
        const bool missing = cur().text == "method_missing";
        d.fields[0] = b_.name(cur().text);
        next();
        if (isOp("::")) unsupportedAt("'def Type::method'", d.offset);
        if (missing) unsupportedAt("'method_missing'", d.offset);
        Signature sig;
        sig.params = params();
        d.fields[1] = b_.signature(std::move(sig));
        if (isOp(":")) {
            next();
            // The flag says that there is a guard. The guard is then the first child and the body
            // the second; without it the body is the only child.
            d.flag = true;
            add(d, expr(false));
        }
        int savedLoops = loops_;
        // A function body starts with no loops around it, so a break inside cannot refer to a loop
        // in which the function happens to be defined.
        loops_ = 0;
        Built b = block();
        loops_ = savedLoops;
        add(d, b);
        return finish(d);
    }

    Built varDecl(NodeKind k) {
        Open d = open(k, cur());
        next();
        if (isOp("&")) unsupportedAt("reference variable", cur().offset);
        if (cur().t != Tok::Ident || isKeyword(cur())) fail("Incomplete variable declaration");
        d.fields[0] = b_.name(cur().text);
        next();
        if (isOp(":=")) unsupportedAt("':='", cur().offset);
        // Without an initial value the node has no child. After '=' the value may start on a later
        // line.
        if (isOp("=")) {
            next();
            skipNewlines();
            add(d, expr(true));
        }
        return finish(d);
    }

    // Also reads the value of a switch and of each case. Assignment is not allowed, so "if (a =
    // 1)" fails with the message about the missing ')'.
    Built condition() {
        NewlineMode nl(*this, true);
        expect("(", "Incomplete condition, missing '('");
        if (isIdent("var") || isIdent("auto")) unsupportedAt("'if (init; condition)'", cur().offset);
        auto c = expr(false);
        if (isOp(";")) unsupportedAt("'if (init; condition)'", cur().offset);
        if (!isOp(")")) fail("Incomplete condition, missing ')'");
        nl.restore();
        next();
        return c;
    }

    Built ifStatement() {
        Open n = open(NodeKind::If, cur());
        next();
        add(n, condition());
        add(n, block());
        // An else may stand on a later line, so newlines are passed to look for it. They are
        // passed with ++i_ and not next(), which would let go of tokens; if there is no else, i_
        // can still return to the newline that ends the statement.
        size_t save = i_;
        while (cur().t == Tok::Newline) ++i_;
        if (isIdent("else")) {
            next();
            // "else if" becomes a nested If node as the third child, a plain else a Block.
            if (isIdent("if"))
                add(n, ifStatement());
            else
                add(n, block());
        } else {
            i_ = save;
        }
        lastWasBrace_ = true;
        return finish(n);
    }

    Built loopBody() {
        ++loops_;
        auto b = block();
        --loops_;
        return b;
    }

    Built whileStatement() {
        Open n = open(NodeKind::While, cur());
        next();
        add(n, condition());
        add(n, loopBody());
        return finish(n);
    }

    Built forStatement() {
        const uint32_t at = cur().offset;
        next();
        NewlineMode nl(*this, true);
        expect("(", "Incomplete 'for' expression, missing '('");
        Open n;
        // Two tokens decide the form: a name directly followed by ':' is a loop over a range, as
        // in "for (x : list)".
        if (cur().t == Tok::Ident && !isKeyword(cur()) && ahead(1).t == Tok::Op && ahead(1).text == ":") {
            n = open(NodeKind::ForRange, at);
            n.fields[0] = b_.name(cur().text);
            next();
            next();
            add(n, expr(false));
        } else {
            n = open(NodeKind::For, at);
            for (int part = 0; part < 3; ++part) {
                const char* end = part < 2 ? ";" : ")";
                if (isOp(end)) {
                    // An empty part is filled with a Noop, so a For always has four children:
                    // start, condition, step and body. "for (;;) { }" has three Noops and the
                    // body.
                    add(n, leaf(NodeKind::Noop, cur()));
                } else if (part == 0 && (isIdent("var") || isIdent("auto"))) {
                    add(n, varDecl(NodeKind::VarDecl));
                } else {
                    add(n, expr(true));
                }
                if (part < 2) expect(";", "Incomplete 'for' expression, missing ';'");
            }
        }
        if (!isOp(")")) fail("Incomplete 'for' expression, missing ')'");
        nl.restore();
        next();
        add(n, loopBody());
        return finish(n);
    }

    Built switchStatement() {
        Open n = open(NodeKind::Switch, cur());
        next();
        add(n, condition());
        NewlineMode nl(*this, false);
        if (!isOp("{")) fail("Incomplete 'switch' expression, missing '{'");
        ++i_;
        // Counts as a loop so that a break in a case body is accepted.
        ++loops_;
        for (;;) {
            while (cur().t == Tok::Newline || isOp(";")) ++i_;
            if (isOp("}")) break;
            if (isIdent("case")) {
                Open c = open(NodeKind::Case, cur());
                next();
                add(c, condition());
                add(c, block());
                // The case is finished before it is added, which takes its own value and block off
                // the shared stack. The switch is left with its value followed by one child for
                // each case or default.
                add(n, finish(c));
            } else if (isIdent("default")) {
                Open c = open(NodeKind::Default, cur());
                next();
                add(c, block());
                add(n, finish(c));
            } else {
                fail("Incomplete 'switch' expression, missing 'case' or 'default'");
            }
        }
        --loops_;
        nl.restore();
        next();
        lastWasBrace_ = true;
        return finish(n);
    }

    Built tryStatement() {
        Open n = open(NodeKind::Try, cur());
        next();
        add(n, block());
        for (;;) {
            // Newlines are passed on trial, as in ifStatement(), and i_ returns here if neither
            // catch nor finally follows.
            size_t save = i_;
            while (cur().t == Tok::Newline) ++i_;
            if (isIdent("catch")) {
                Open c = open(NodeKind::Catch, cur());
                next();
                if (isOp("(")) {
                    NewlineMode nl(*this, true);
                    next();
                    if (cur().t != Tok::Ident) fail("Incomplete 'catch' expression");
                    c.fields[0] = b_.name(cur().text);
                    const std::string first(cur().text);
                    next();
                    // A second word makes the first one the type: in "catch (T e)" the name
                    // becomes e, and a signature with one parameter keeps T. With a single word
                    // there is no signature.
                    if (cur().t == Tok::Ident) {
                        Signature sig;
                        sig.params.push_back(Param{std::string(cur().text), first});
                        c.fields[1] = b_.signature(std::move(sig));
                        c.fields[0] = b_.name(cur().text);
                        next();
                    }
                    if (!isOp(")")) fail("Incomplete 'catch' expression, missing ')'");
                    nl.restore();
                    next();
                }
                add(c, block());
                add(n, finish(c));
            } else if (isIdent("finally")) {
                next();
                // Marks the last child as the finally block. Nothing may follow it, so the loop
                // ends.
                n.flag = true;
                add(n, block());
                break;
            } else {
                i_ = save;
                break;
            }
        }
        lastWasBrace_ = true;
        return finish(n);
    }

    // Sets op only when it returns true. Op::None stands for plain '='; the comparisons "==",
    // "!=", "<=" and ">=" also end in '=' but are not in the table.
    static bool assignOp(const Token& t, Op& op) {
        if (t.t != Tok::Op || t.text.empty() || t.text.back() != '=') return false;  // (each of them ends so)
        static const struct {
            const char* s;
            Op op;
        } table[] = {{"=", Op::None},    {"+=", Op::Add},    {"-=", Op::Sub},     {"*=", Op::Mul},
                     {"/=", Op::Div},    {"%=", Op::Mod},    {"<<=", Op::Shl},    {">>=", Op::Shr},
                     {"&=", Op::BitAnd}, {"^=", Op::BitXor}, {"|=", Op::BitOr}};
        for (auto& e : table)
            if (same(t.text, e.s)) {
                op = e.op;
                return true;
            }
        return false;
    }

    Built expr(bool allowAssign) {
        DepthGuard g(*this);
        auto lhs = ternary();
        Op op;
        if (isOp(":=")) unsupportedAt("':='", cur().offset);
        if (allowAssign && assignOp(cur(), op)) {
            Open a = open(NodeKind::Assign, cur());
            a.op = op;
            next();
            skipNewlines();
            add(a, lhs);
            // The right side is a whole expression again, so assignments group from the right: a =
            // b = 3 assigns b = 3 to a.
            add(a, expr(true));
            return finish(a);
        }
        return lhs;
    }

    Built ternary() {
        auto c = binary(0);
        if (isOp("?")) {
            Open n = open(NodeKind::Ternary, cur());
            next();
            skipNewlines();
            add(n, c);
            add(n, ternary());
            skipNewlinesIfSkipping();
            expect(":", "Incomplete ternary expression, missing ':'");
            skipNewlines();
            // The last branch is read as a ternary again, so a ? b : c ? d : e groups as a ? b :
            // (c ? d : e). Neither branch takes an assignment without parentheses.
            add(n, ternary());
            return finish(n);
        }
        return c;
    }

    void skipNewlinesIfSkipping() {
        if (nlSkip_) skipNewlines();
    }

    // Precedence climbing over kBinaryOperators: the operand, then every
    // operator of at least minLevel with its right operand, which takes only
    // tighter operators.
    Built binary(int minLevel) {
        auto lhs = unary();
        for (;;) {
            const BinaryOperator* rule = cur().t == Tok::Op ? cur().binary : nullptr;
            if (!rule || rule->level < minLevel) return lhs;
            Open n = open(rule->kind, cur());
            n.op = rule->op;
            next();
            // An operator at the end of a line continues the expression on the next one. An
            // operator at the start of a line does so only where newlines are being skipped.
            skipNewlines();
            add(n, lhs);
            // One level higher makes equal operators group from the left. In 1 - 2 - 3 the first
            // right operand is read at level 9 and takes only the 2; the loop then builds (1 - 2)
            // - 3. In 1 + 2 * 3 the call at level 9 takes all of 2 * 3.
            add(n, binary(rule->level + 1));
            lhs = finish(n);
        }
    }

    Built unary() {
        DepthGuard g(*this);
        if (cur().t == Tok::Op) {
            const std::string_view s = cur().text;
            Op op = Op::None;
            if (s.size() == 1) {
                switch (s[0]) {
                case '-': op = Op::Neg; break;
                case '+': op = Op::Plus; break;
                case '!': op = Op::Not; break;
                case '~': op = Op::Compl; break;
                default: break;
                }
            } else if (same(s, "++")) {
                op = Op::Inc;
            } else if (same(s, "--")) {
                op = Op::Dec;
            }
            if (op != Op::None) {
                Open n = open(NodeKind::Unary, cur());
                n.op = op;
                next();
                if (cur().t == Tok::Newline || cur().t == Tok::End || isOp(";") || isOp(")"))
                    fail("Incomplete prefix '" + std::string(s) + "' expression");
                // Prefix operators nest from the right and take a whole postfix expression, so
                // -a.b is -(a.b) and -!a negates the result of !a.
                add(n, unary());
                return finish(n);
            }
        }
        return postfix();
    }

    // The arguments of a call, added to n.
    void arguments(Open& n) {
        NewlineMode nl(*this, true);
        next();  // (
        while (!isOp(")")) {
            // Unlike the elements of a vector literal, an argument may be an assignment.
            add(n, expr(true));
            if (isOp(",")) {
                next();
                continue;
            }
            if (!isOp(")")) fail("Incomplete function call, missing ')'");
        }
        nl.restore();
        next();
    }

    Built postfix() {
        auto e = primary();
        // Each suffix wraps the expression so far, so f(a)[0].b is an access on an index on a
        // call. A '(' or '[' on a new line starts a new statement, unless newlines are being
        // skipped.
        for (;;) {
            if (isOp("(")) {
                // The pointer is good only until the next node is written, so it is used up before
                // the arguments are parsed.
                const Node* callee = b_.node(e);
                if (callee->kind == NodeKind::Ident && b_.tree().name(callee) == "bind")
                    unsupportedAt("'bind'", callee->offset);
                Open c = open(NodeKind::Call, b_.offsetOf(e));
                add(c, e);
                arguments(c);
                e = finish(c);
            } else if (isOp("[")) {
                Open n = open(NodeKind::Index, cur());
                NewlineMode nl(*this, true);
                next();
                add(n, e);
                add(n, expr(false));
                if (!isOp("]")) fail("Incomplete array access, missing ']'");
                nl.restore();
                next();
                e = finish(n);
            } else if (isOp(".")) {
                Open m = open(NodeKind::Method, cur());
                next();
                if (cur().t != Tok::Ident) fail("Incomplete attribute access");
                m.fields[0] = b_.name(cur().text);
                // Moves the position from the dot to the member's name.
                m.offset = cur().offset;
                next();
                add(m, e);
                if (isOp("(")) {
                    // Tells a.b() from a.b, which otherwise look alike with the object as their
                    // only child.
                    m.flag = true;
                    arguments(m);
                }
                e = finish(m);
            } else {
                return e;
            }
        }
    }

    Built literal(const Token& at, Value v) { return b_.leaf(NodeKind::Literal, at.offset, b_.constant(std::move(v))); }

    Built primary() {
        DepthGuard g(*this);
        // (A token stays in place until the parser is two tokens past it.)
        const Token& t = cur();
        switch (t.t) {
        case Tok::Number:
        case Tok::Char:
            next();
            return literal(t, t.value);
        case Tok::String: {
            next();
            // A string in several parts becomes an Interp node with its parts as children in
            // order: "a${x}b" gives the literal a, the expression x and the literal b. Empty
            // pieces of text are left out.
            if (t.parts.size() == 1) return literal(t, Value::string(t.parts[0].text));
            Open n = open(NodeKind::Interp, t);
            for (const StrPart& p : t.parts) {
                if (!p.expr) {
                    if (!p.text.empty()) add(n, literal(t, Value::string(p.text)));
                    continue;
                }
                // The inner parser reads a range of the same text, so its offsets and error
                // positions count from the start of the whole script. It writes through the same
                // builder, which lets both share names and constants.
                Parser sub(text_, p.begin, p.end, limits_, b_);
                // Carries the nesting on, so strings inside ${...} inside strings are held to the
                // same limit.
                sub.depth_ = depth_;
                add(n, sub.loneExpression());
            }
            return finish(n);
        }
        case Tok::Ident: {
            const std::string_view w = t.text;
            if (!t.reserved) {
                Built n = b_.leaf(NodeKind::Ident, t.offset, b_.name(w));
                next();
                return n;
            }
            if (w == "true" || w == "false") {
                next();
                return literal(t, Value::boolean(w == "true"));
            }
            if (w == "fun") return lambda();
            if (w == "__LINE__") {
                next();
                // The line number is fixed here and becomes an ordinary constant in the tree.
                return literal(t, Value::integer(where(t.offset).line));
            }
            if (w == "Infinity" || w == "NaN") {
                next();
                return literal(t, Value::dbl(w == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                                                        : std::numeric_limits<double>::infinity()));
            }
            if (w == "__FILE__" || w == "__FUNC__" || w == "__CLASS__" || w == "Dynamic_Object" ||
                w == "method_missing")
                unsupportedAt("'" + std::string(w) + "'", t.offset);
            if (isKeyword(t)) fail("Unexpected keyword '" + std::string(w) + "'");
            Built n = b_.leaf(NodeKind::Ident, t.offset, b_.name(w));
            next();
            return n;
        }
        case Tok::Op:
            if (same(t.text, "(")) {
                NewlineMode nl(*this, true);
                next();
                // Parentheses leave no node of their own; the grouping shows in the shape of the
                // tree alone.
                auto e = expr(false);
                if (!isOp(")")) fail("Missing closing parenthesis ')'");
                nl.restore();
                next();
                return e;
            }
            if (same(t.text, "[")) return containerLiteral();
            break;
        default: break;
        }
        if (t.t == Tok::End) fail("Incomplete expression");
        fail("Unparsed input");
    }

    Built containerLiteral() {
        const uint32_t at = cur().offset;
        NewlineMode nl(*this, true);
        next();
        Open n;
        if (isOp("]")) {
            n = open(NodeKind::VectorLit, at);
        } else if (isOp(":") && ahead(1).t == Tok::Op && ahead(1).text == "]") {
            n = open(NodeKind::MapLit, at);
            next();
        } else {
            // The token after the first element decides the kind: ".." makes a range, ':' a map,
            // and ',' or ']' a vector. The node is opened only then, and the first element added
            // to it.
            auto first = expr(false);
            if (isOp("..")) {
                n = open(NodeKind::RangeLit, at);
                next();
                add(n, first);
                add(n, expr(false));
            } else if (isOp(":")) {
                n = open(NodeKind::MapLit, at);
                next();
                add(n, first);
                add(n, expr(false));
                // Keys and values alternate among the children, so ["a": 1, "b": 2] has four. An
                // expression must follow each comma here, so a trailing comma is an error.
                while (isOp(",")) {
                    next();
                    add(n, expr(false));
                    expect(":", "Incomplete map pair, missing ':'");
                    add(n, expr(false));
                }
            } else {
                n = open(NodeKind::VectorLit, at);
                add(n, first);
                while (isOp(",")) {
                    next();
                    add(n, expr(false));
                }
            }
        }
        if (!isOp("]")) fail("Missing closing square bracket ']'");
        nl.restore();
        next();
        return finish(n);
    }

    Built lambda() {
        Open n = open(NodeKind::Lambda, cur());
        next();
        Signature sig;
        if (isOp("[")) {
            NewlineMode nl(*this, true);
            next();
            while (!isOp("]")) {
                if (isOp("&")) unsupportedAt("reference capture", cur().offset);
                if (cur().t != Tok::Ident) fail("Incomplete capture list");
                // Only the captured names are kept, in the signature next to the parameters.
                sig.captures.emplace_back(cur().text);
                next();
                if (isOp(",")) next();
                else if (!isOp("]")) fail("Incomplete capture list, missing ']'");
            }
            nl.restore();
            next();
        }
        sig.params = params();
        n.fields[1] = b_.signature(std::move(sig));
        int savedLoops = loops_;
        // As in def(), loops around the lambda do not count for its body.
        loops_ = 0;
        auto b = block();
        loops_ = savedLoops;
        add(n, b);
        return finish(n);
    }

    // The tokens from the lexer as the parser reaches them, by their place
    // in the text; those behind the parser are let go, so that parsing
    // holds a few tokens at a time, not the whole text's.
    // (A ring of tokens, used again as the parser moves on; it grows only
    // while the parser holds more tokens than ever before, and a token stays
    // where it is until it is let go.)
    class TokenStream {
    public:
        TokenStream(const std::string& text, size_t begin, size_t end, const SyntaxTree& tree)
            : lexer_(text, begin, end, tree) {}
        // Takes a token's place counted from the start of the stream and calls the lexer until
        // that token is held. i must not lie before base_, because the entries of dropped tokens
        // are used again. Any place past the end gives the end token, so looking ahead is possible
        // at the end of the text.
        const Token& at(size_t i) {
            while (i >= base_ + count_) {
                if (count_ > 0 && slot(base_ + count_ - 1).t == Tok::End) return slot(base_ + count_ - 1);
                if (count_ == ring_.size()) widen();
                // The mask works because the ring's length is a power of two: in a ring of 8,
                // token 9 goes into entry 1.
                std::unique_ptr<Token>& free = ring_[(base_ + count_) & (ring_.size() - 1)];
                if (!free) free = std::make_unique<Token>();
                // Overwrites a token that was let go, so a reference to a dropped token would show
                // another token's content.
                lexer_.next(*free);
                ++count_;
            }
            return slot(i);
        }
        void dropBefore(size_t i) {
            // Keeps at least one token, since at() looks at the last one read to see whether the
            // text has ended.
            while (base_ < i && count_ > 1) {
                ++base_;
                --count_;
            }
        }

    private:
        Token& slot(size_t i) { return *ring_[i & (ring_.size() - 1)]; }
        void widen() {
            // Moves the pointers and not the tokens, so references held by cur() or primary() stay
            // good. Places are worked out anew for the longer ring: token 9 moves from entry 1 of
            // 8 to entry 9 of 16.
            std::vector<std::unique_ptr<Token>> wider(ring_.size() * 2);
            for (size_t k = 0; k < count_; ++k)
                wider[(base_ + k) & (wider.size() - 1)] = std::move(ring_[(base_ + k) & (ring_.size() - 1)]);
            ring_.swap(wider);
        }

        Lexer lexer_;
        std::vector<std::unique_ptr<Token>> ring_ = std::vector<std::unique_ptr<Token>>(8);  // a power of two long
        size_t base_ = 0;          // the first token held
        size_t count_ = 0;
    };

    const std::string& text_;
    TokenStream t_;
    // The place of the current token, counted from the start of the stream; it stays the same when
    // older tokens are let go.
    size_t i_ = 0;
    const Token* curToken_ = nullptr;
    size_t curAt_ = 0;
    ParseLimits limits_;
    TreeBuilder& b_;
    int depth_ = 0;
    int loops_ = 0;
    // 1 while newlines are skipped as blanks, 0 while they end statements.
    int nlSkip_ = 0;
    bool lastWasBrace_ = false;
};

}  // namespace

std::shared_ptr<Program> parseProgram(const std::string& text, const std::string& name, const ParseLimits& limits) {
    // Offsets in the tree are 32 bits wide, so the text has to stay below that size whatever the
    // limits allow.
    if (text.size() > limits.sourceBytes || text.size() >= 0xffffffffu) throwLimit("Script text too long");
    auto prog = std::make_shared<Program>();
    prog->name = name;
    SyntaxTree& tree = prog->tree;
    // Comes before parsing, because where() asks the tree for lines and columns as soon as an
    // error or __LINE__ turns up.
    tree.indexLines(text);
    uint32_t root;
    {
        TreeBuilder builder(tree);
        Parser p(text, 0, text.size(), limits, builder);
        // Kept as an index for now, since the buffer may still move.
        root = p.program().at;
    }
    tree.nodes.shrink();
    tree.constants.shrink_to_fit();
    tree.names.shrink_to_fit();
    tree.signatures.shrink_to_fit();
    // The pointer is taken after shrink(), which may move the nodes; nothing may be added to the
    // buffer from here on.
    prog->root = reinterpret_cast<const Node*>(tree.nodes.data() + root);
    return prog;
}

}  // namespace qv::script
