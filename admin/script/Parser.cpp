// The recursive-descent parser of the script language: tokens to the syntax
// tree.
#include <deque>
#include <cstring>
#include <limits>

#include "admin/script/Ast.h"
#include "admin/script/Lexer.h"

namespace qv::script {

namespace {

bool isKeyword(const std::string& s) {
    static const char* kw[] = {"def",   "var",      "auto",  "global",  "GLOBAL", "fun",    "if",
                               "else",  "while",    "for",   "break",   "continue", "return", "try",
                               "catch", "finally",  "switch", "case",   "default", "true",   "false",
                               "class", "attr"};
    if (s.empty() || s.size() > 8) return false;
    for (const char* k : kw)
        if (s[0] == k[0] && s == k) return true;
    return false;
}

class Parser {
public:
    Parser(const std::string& text, int line, int col, const ParseLimits& limits, NodeStore& store)
        : t_(text, line, col), limits_(limits), store_(store) {}

    Node* program() {
        auto root = node(NodeKind::Block, cur());
        root->flag = false;
        statements(*root, nullptr);
        if (cur().t != Tok::End) fail("Unparsed input");
        return root;
    }

    Node* loneExpression() {
        skipNewlines();
        auto e = expr(false);
        skipNewlines();
        if (cur().t != Tok::End) fail("Unparsed input");
        return e;
    }

private:
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > p.limits_.depth) p.tooDeep(p.cur().line, p.cur().col);
        }
        ~DepthGuard() { --p.depth_; }
    };

    // (The current token is asked for many times over: it is kept at hand;
    // tokens stay where they are while the stream grows or lets go of older ones.)
    const Token& cur() {
        if (curAt_ != i_ || !curToken_) {
            curToken_ = &t_.at(i_);
            curAt_ = i_;
        }
        return *curToken_;
    }
    const Token& ahead(size_t k) { return t_.at(i_ + k); }
    void next() {
        if (cur().t != Tok::End) {
            const Token& t = cur();
            lastWasBrace_ = t.t == Tok::Op && t.text.size() == 1 && t.text[0] == '}';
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
    bool isOp(const char* op) {
        const Token& t = cur();
        return t.t == Tok::Op && t.text[0] == op[0] && t.text == op;
    }
    bool isIdent(const char* id) {
        const Token& t = cur();
        return t.t == Tok::Ident && t.text[0] == id[0] && t.text == id;
    }
    [[noreturn]] void fail(const std::string& why) { throwEval(why, cur().line, cur().col); }
    [[noreturn]] void tooDeep(int line, int col) {
        ScriptException e;
        e.kind = ScriptException::Kind::Limit;
        e.reason = "Parse depth limit reached";
        e.line = line;
        e.col = col;
        throw e;
    }
    void expect(const char* op, const char* why) {
        if (!isOp(op)) fail(why);
        next();
    }
    Node* node(NodeKind k, const Token& at) { return &store_.nodes.emplace_back(k, at.line, at.col); }
    void add(Node& parent, Node* kid) {
        if (kid->depth + 1 > parent.depth) parent.depth = kid->depth + 1;
        if (parent.depth > limits_.depth * 4) tooDeep(kid->line, kid->col);
        parent.kids.push(kid, store_);
    }

    // Newlines are blanks inside ( ) and [ ], statement ends inside { }.
    struct NewlineMode {
        Parser& p;
        int saved;
        NewlineMode(Parser& parser, bool skip) : p(parser), saved(parser.nlSkip_) {
            p.nlSkip_ = skip ? 1 : 0;
            if (skip) p.skipNewlines();
        }
        void restore() { p.nlSkip_ = saved; }
        ~NewlineMode() { p.nlSkip_ = saved; }
    };

    bool atStatementEnd() {
        return cur().t == Tok::Newline || cur().t == Tok::End || isOp(";") || isOp("}");
    }

    void statements(Node& block, const char* closer) {
        for (;;) {
            while (cur().t == Tok::Newline || isOp(";")) ++i_;
            if (cur().t == Tok::End) {
                if (closer) fail("Incomplete block, missing '}'");
                return;
            }
            if (closer && isOp(closer)) return;
            add(block, statement());
            if (atStatementEnd() || lastWasBrace_) continue;
            if ((isOp("++") || isOp("--")) &&
                (ahead(1).t == Tok::Newline || ahead(1).t == Tok::End || (ahead(1).t == Tok::Op && ahead(1).text == ";")))
                fail("Incomplete prefix '" + cur().text + "' expression");
            fail("Two expressions missing line separator");
        }
    }

    Node* block() {
        DepthGuard g(*this);
        NewlineMode nl(*this, false);
        while (cur().t == Tok::Newline) ++i_;  // a brace on the next line
        if (!isOp("{")) fail("Incomplete block, missing '{'");
        auto b = node(NodeKind::Block, cur());
        b->flag = true;
        ++i_;
        statements(*b, "}");
        nl.restore();
        next();  // the closing brace
        lastWasBrace_ = true;
        return b;
    }

    Node* statement() {
        DepthGuard g(*this);
        lastWasBrace_ = false;
        const Token& t = cur();
        if (t.t == Tok::Ident) {
            const std::string& w = t.text;
            if (w == "def") return def();
            if (w == "var" || w == "auto") return varDecl(NodeKind::VarDecl);
            if (w == "global" || w == "GLOBAL") return varDecl(NodeKind::GlobalDecl);
            if (w == "if") return ifStatement();
            if (w == "while") return whileStatement();
            if (w == "for") return forStatement();
            if (w == "switch") return switchStatement();
            if (w == "try") return tryStatement();
            if (w == "class" || w == "attr") unsupported("'" + w + "'", t.line, t.col);
            if (w == "return") {
                auto r = node(NodeKind::Return, t);
                next();
                if (!atStatementEnd()) add(*r, expr(true));
                return r;
            }
            if (w == "break" || w == "continue") {
                if (loops_ == 0) fail("Unexpected `" + w + "` statement outside of a loop");
                auto r = node(w == "break" ? NodeKind::Break : NodeKind::Continue, t);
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
            if (isOp("&")) unsupported("reference parameter", cur().line, cur().col);
            if (cur().t != Tok::Ident || isKeyword(cur().text)) fail("Incomplete parameter list");
            Param p;
            p.name = cur().text;
            next();
            if (cur().t == Tok::Ident) {
                p.type = p.name;
                p.name = cur().text;
                next();
            }
            if (isOp("&")) unsupported("reference parameter", cur().line, cur().col);
            ps.push_back(p);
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

    Node* def() {
        auto d = node(NodeKind::Def, cur());
        next();
        if (cur().t != Tok::Ident || isKeyword(cur().text)) fail("Missing function name in definition");
        d->setText(store_.name(cur().text));
        next();
        if (isOp("::")) unsupported("'def Type::method'", d->line, d->col);
        if (d->text() == "method_missing") unsupported("'method_missing'", d->line, d->col);
        d->signature().params = params();
        if (isOp(":")) {
            next();
            auto g = expr(false);
            d->signature().guard = g;
            add(*d, std::move(g));
        }
        int savedLoops = loops_;
        loops_ = 0;
        auto b = block();
        loops_ = savedLoops;
        d->signature().body = b;
        add(*d, std::move(b));
        return d;
    }

    Node* varDecl(NodeKind k) {
        auto d = node(k, cur());
        next();
        if (isOp("&")) unsupported("reference variable", cur().line, cur().col);
        if (cur().t != Tok::Ident || isKeyword(cur().text)) fail("Incomplete variable declaration");
        d->setText(store_.name(cur().text));
        next();
        if (isOp(":=")) unsupported("':='", cur().line, cur().col);
        if (isOp("=")) {
            next();
            skipNewlines();
            add(*d, expr(true));
        }
        return d;
    }

    Node* condition() {
        NewlineMode nl(*this, true);
        expect("(", "Incomplete condition, missing '('");
        if (isIdent("var") || isIdent("auto")) unsupported("'if (init; condition)'", cur().line, cur().col);
        auto c = expr(false);
        if (isOp(";")) unsupported("'if (init; condition)'", cur().line, cur().col);
        if (!isOp(")")) fail("Incomplete condition, missing ')'");
        nl.restore();
        next();
        return c;
    }

    Node* ifStatement() {
        auto n = node(NodeKind::If, cur());
        next();
        add(*n, condition());
        add(*n, block());
        size_t save = i_;
        while (cur().t == Tok::Newline) ++i_;
        if (isIdent("else")) {
            next();
            if (isIdent("if"))
                add(*n, ifStatement());
            else
                add(*n, block());
        } else {
            i_ = save;
        }
        lastWasBrace_ = true;
        return n;
    }

    Node* loopBody() {
        ++loops_;
        auto b = block();
        --loops_;
        return b;
    }

    Node* whileStatement() {
        auto n = node(NodeKind::While, cur());
        next();
        add(*n, condition());
        add(*n, loopBody());
        return n;
    }

    Node* forStatement() {
        const Token at = cur();
        next();
        NewlineMode nl(*this, true);
        expect("(", "Incomplete 'for' expression, missing '('");
        Node* n;
        if (cur().t == Tok::Ident && !isKeyword(cur().text) && ahead(1).t == Tok::Op && ahead(1).text == ":") {
            n = node(NodeKind::ForRange, at);
            n->setText(store_.name(cur().text));
            next();
            next();
            add(*n, expr(false));
        } else {
            n = node(NodeKind::For, at);
            for (int part = 0; part < 3; ++part) {
                const char* end = part < 2 ? ";" : ")";
                if (isOp(end)) {
                    add(*n, node(NodeKind::Noop, cur()));
                } else if (part == 0 && (isIdent("var") || isIdent("auto"))) {
                    add(*n, varDecl(NodeKind::VarDecl));
                } else {
                    add(*n, expr(true));
                }
                if (part < 2) expect(";", "Incomplete 'for' expression, missing ';'");
            }
        }
        if (!isOp(")")) fail("Incomplete 'for' expression, missing ')'");
        nl.restore();
        next();
        add(*n, loopBody());
        return n;
    }

    Node* switchStatement() {
        auto n = node(NodeKind::Switch, cur());
        next();
        add(*n, condition());
        NewlineMode nl(*this, false);
        if (!isOp("{")) fail("Incomplete 'switch' expression, missing '{'");
        ++i_;
        ++loops_;
        for (;;) {
            while (cur().t == Tok::Newline || isOp(";")) ++i_;
            if (isOp("}")) break;
            if (isIdent("case")) {
                auto c = node(NodeKind::Case, cur());
                next();
                add(*c, condition());
                add(*c, block());
                add(*n, std::move(c));
            } else if (isIdent("default")) {
                auto c = node(NodeKind::Default, cur());
                next();
                add(*c, block());
                add(*n, std::move(c));
            } else {
                fail("Incomplete 'switch' expression, missing 'case' or 'default'");
            }
        }
        --loops_;
        nl.restore();
        next();
        lastWasBrace_ = true;
        return n;
    }

    Node* tryStatement() {
        auto n = node(NodeKind::Try, cur());
        next();
        add(*n, block());
        for (;;) {
            size_t save = i_;
            while (cur().t == Tok::Newline) ++i_;
            if (isIdent("catch")) {
                auto c = node(NodeKind::Catch, cur());
                next();
                if (isOp("(")) {
                    NewlineMode nl(*this, true);
                    next();
                    if (cur().t != Tok::Ident) fail("Incomplete 'catch' expression");
                    c->setText(store_.name(cur().text));
                    next();
                    if (cur().t == Tok::Ident) {
                        c->signature().params.push_back(Param{cur().text, c->text()});
                        c->setText(store_.name(cur().text));
                        next();
                    }
                    if (!isOp(")")) fail("Incomplete 'catch' expression, missing ')'");
                    nl.restore();
                    next();
                }
                add(*c, block());
                add(*n, std::move(c));
            } else if (isIdent("finally")) {
                next();
                n->flag = true;
                add(*n, block());
                break;
            } else {
                i_ = save;
                break;
            }
        }
        lastWasBrace_ = true;
        return n;
    }

    static bool assignOp(const Token& t, Op& op) {
        if (t.t != Tok::Op || t.text.empty() || t.text.back() != '=') return false;  // (each of them ends so)
        static const struct {
            const char* s;
            Op op;
        } table[] = {{"=", Op::None},    {"+=", Op::Add},    {"-=", Op::Sub},     {"*=", Op::Mul},
                     {"/=", Op::Div},    {"%=", Op::Mod},    {"<<=", Op::Shl},    {">>=", Op::Shr},
                     {"&=", Op::BitAnd}, {"^=", Op::BitXor}, {"|=", Op::BitOr}};
        for (auto& e : table)
            if (t.text == e.s) {
                op = e.op;
                return true;
            }
        return false;
    }

    Node* expr(bool allowAssign) {
        DepthGuard g(*this);
        auto lhs = ternary();
        Op op;
        if (isOp(":=")) unsupported("':='", cur().line, cur().col);
        if (allowAssign && assignOp(cur(), op)) {
            auto a = node(NodeKind::Assign, cur());
            a->op = op;
            next();
            skipNewlines();
            add(*a, std::move(lhs));
            add(*a, expr(true));
            return a;
        }
        return lhs;
    }

    Node* ternary() {
        auto c = binary(0);
        if (isOp("?")) {
            auto n = node(NodeKind::Ternary, cur());
            next();
            skipNewlines();
            add(*n, std::move(c));
            add(*n, ternary());
            skipNewlinesIfSkipping();
            expect(":", "Incomplete ternary expression, missing ':'");
            skipNewlines();
            add(*n, ternary());
            return n;
        }
        return c;
    }

    void skipNewlinesIfSkipping() {
        if (nlSkip_) skipNewlines();
    }

    // Precedence climbing over kBinaryOperators: the operand, then every
    // operator of at least minLevel with its right operand, which takes only
    // tighter operators.
    Node* binary(int minLevel) {
        auto lhs = unary();
        for (;;) {
            const BinaryOperator* rule = cur().t == Tok::Op ? cur().binary : nullptr;
            if (!rule || rule->level < minLevel) return lhs;
            auto n = node(rule->kind, cur());
            n->op = rule->op;
            next();
            skipNewlines();
            add(*n, std::move(lhs));
            add(*n, binary(rule->level + 1));
            lhs = std::move(n);
        }
    }

    Node* unary() {
        DepthGuard g(*this);
        if (cur().t == Tok::Op) {
            const std::string& s = cur().text;
            Op op = Op::None;
            if (s == "-") op = Op::Neg;
            else if (s == "+") op = Op::Plus;
            else if (s == "!") op = Op::Not;
            else if (s == "~") op = Op::Compl;
            else if (s == "++") op = Op::Inc;
            else if (s == "--") op = Op::Dec;
            if (op != Op::None) {
                auto n = node(NodeKind::Unary, cur());
                n->op = op;
                std::string text = s;
                next();
                if (cur().t == Tok::Newline || cur().t == Tok::End || isOp(";") || isOp(")"))
                    fail("Incomplete prefix '" + text + "' expression");
                add(*n, unary());
                return n;
            }
        }
        return postfix();
    }

    std::vector<Node*> arguments() {
        NewlineMode nl(*this, true);
        next();  // (
        std::vector<Node*> args;
        while (!isOp(")")) {
            args.push_back(expr(true));
            if (isOp(",")) {
                next();
                continue;
            }
            if (!isOp(")")) fail("Incomplete function call, missing ')'");
        }
        nl.restore();
        next();
        return args;
    }

    Node* postfix() {
        auto e = primary();
        for (;;) {
            if (isOp("(")) {
                if (e->kind == NodeKind::Ident && e->text() == "bind") unsupported("'bind'", e->line, e->col);
                auto c = node(NodeKind::Call, cur());
                c->line = e->line;
                c->col = e->col;
                add(*c, std::move(e));
                for (auto& a : arguments()) add(*c, std::move(a));
                e = std::move(c);
            } else if (isOp("[")) {
                auto n = node(NodeKind::Index, cur());
                NewlineMode nl(*this, true);
                next();
                add(*n, std::move(e));
                add(*n, expr(false));
                if (!isOp("]")) fail("Incomplete array access, missing ']'");
                nl.restore();
                next();
                e = std::move(n);
            } else if (isOp(".")) {
                auto m = node(NodeKind::Method, cur());
                next();
                if (cur().t != Tok::Ident) fail("Incomplete attribute access");
                m->setText(store_.name(cur().text));
                m->line = cur().line;
                m->col = cur().col;
                next();
                add(*m, std::move(e));
                if (isOp("(")) {
                    m->flag = true;
                    for (auto& a : arguments()) add(*m, std::move(a));
                }
                e = std::move(m);
            } else {
                return e;
            }
        }
    }

    // Constants are never changed, so equal short ones share one box.
    const Ref* constant(Value v) {
        std::string key;
        if (v.isNumber()) {
            const Number& x = v.num();
            key.push_back('n');
            key.push_back(static_cast<char>(x.kind));
            key.append(reinterpret_cast<const char*>(&x.u), sizeof x.u);
        } else if (v.isBool()) {
            key = v.asBool() ? "t" : "f";
        } else if (v.isString() && v.str().size() <= 32) {
            key = "s" + v.str();
        } else {
            return &store_.constants.emplace_back(std::make_shared<Box>(std::move(v), Box::ProgramConstant()));
        }
        const Ref*& r = store_.constantsByKey[key];
        if (!r) r = &store_.constants.emplace_back(std::make_shared<Box>(std::move(v), Box::ProgramConstant()));
        return r;
    }

    Node* literal(const Token& at, Value v) {
        auto n = node(NodeKind::Literal, at);
        n->literal = constant(std::move(v));
        return n;
    }

    Node* primary() {
        DepthGuard g(*this);
        const Token t = cur();
        switch (t.t) {
        case Tok::Number:
        case Tok::Char:
            next();
            return literal(t, t.value);
        case Tok::String: {
            next();
            if (t.parts.size() == 1) return literal(t, Value::string(t.parts[0].text));
            auto n = node(NodeKind::Interp, t);
            for (const StrPart& p : t.parts) {
                if (!p.expr) {
                    if (!p.text.empty()) add(*n, literal(t, Value::string(p.text)));
                    continue;
                }
                Parser sub(p.text, p.line, p.col, limits_, store_);
                sub.depth_ = depth_;
                add(*n, sub.loneExpression());
            }
            return n;
        }
        case Tok::Ident: {
            const std::string& w = t.text;
            if (w == "true" || w == "false") {
                next();
                return literal(t, Value::boolean(w == "true"));
            }
            if (w == "fun") return lambda();
            if (w == "__LINE__") {
                next();
                return literal(t, Value::integer(t.line));
            }
            if (w == "Infinity" || w == "NaN") {
                next();
                return literal(t, Value::dbl(w == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                                                        : std::numeric_limits<double>::infinity()));
            }
            if (w == "__FILE__" || w == "__FUNC__" || w == "__CLASS__" || w == "Dynamic_Object" ||
                w == "method_missing")
                unsupported("'" + w + "'", t.line, t.col);
            if (isKeyword(w)) fail("Unexpected keyword '" + w + "'");
            auto n = node(NodeKind::Ident, t);
            n->setText(store_.name(w));
            next();
            return n;
        }
        case Tok::Op:
            if (t.text == "(") {
                NewlineMode nl(*this, true);
                next();
                auto e = expr(false);
                if (!isOp(")")) fail("Missing closing parenthesis ')'");
                nl.restore();
                next();
                return e;
            }
            if (t.text == "[") return containerLiteral();
            break;
        default: break;
        }
        if (t.t == Tok::End) fail("Incomplete expression");
        fail("Unparsed input");
    }

    Node* containerLiteral() {
        const Token at = cur();
        NewlineMode nl(*this, true);
        next();
        Node* n;
        if (isOp("]")) {
            n = node(NodeKind::VectorLit, at);
        } else if (isOp(":") && ahead(1).t == Tok::Op && ahead(1).text == "]") {
            n = node(NodeKind::MapLit, at);
            next();
        } else {
            auto first = expr(false);
            if (isOp("..")) {
                n = node(NodeKind::RangeLit, at);
                next();
                add(*n, std::move(first));
                add(*n, expr(false));
            } else if (isOp(":")) {
                n = node(NodeKind::MapLit, at);
                next();
                add(*n, std::move(first));
                add(*n, expr(false));
                while (isOp(",")) {
                    next();
                    add(*n, expr(false));
                    expect(":", "Incomplete map pair, missing ':'");
                    add(*n, expr(false));
                }
            } else {
                n = node(NodeKind::VectorLit, at);
                add(*n, std::move(first));
                while (isOp(",")) {
                    next();
                    add(*n, expr(false));
                }
            }
        }
        if (!isOp("]")) fail("Missing closing square bracket ']'");
        nl.restore();
        next();
        return n;
    }

    Node* lambda() {
        auto n = node(NodeKind::Lambda, cur());
        next();
        if (isOp("[")) {
            NewlineMode nl(*this, true);
            next();
            while (!isOp("]")) {
                if (isOp("&")) unsupported("reference capture", cur().line, cur().col);
                if (cur().t != Tok::Ident) fail("Incomplete capture list");
                n->signature().captures.push_back(cur().text);
                next();
                if (isOp(",")) next();
                else if (!isOp("]")) fail("Incomplete capture list, missing ']'");
            }
            nl.restore();
            next();
        }
        n->signature().params = params();
        int savedLoops = loops_;
        loops_ = 0;
        auto b = block();
        loops_ = savedLoops;
        n->signature().body = b;
        add(*n, std::move(b));
        return n;
    }

    // The tokens from the lexer as the parser reaches them, by their place
    // in the text; those behind the parser are let go, so that parsing
    // holds a few tokens at a time, not the whole text's.
    class TokenStream {
    public:
        TokenStream(const std::string& text, int line, int col) : lexer_(text, line, col) {}
        const Token& at(size_t i) {
            while (i >= base_ + buf_.size()) {
                if (!buf_.empty() && buf_.back().t == Tok::End) return buf_.back();
                buf_.push_back(lexer_.next());
            }
            return buf_[i - base_];
        }
        void dropBefore(size_t i) {
            while (base_ < i && buf_.size() > 1) {
                buf_.pop_front();
                ++base_;
            }
        }

    private:
        Lexer lexer_;
        std::deque<Token> buf_;
        size_t base_ = 0;
    };

    TokenStream t_;
    size_t i_ = 0;
    const Token* curToken_ = nullptr;
    size_t curAt_ = 0;
    ParseLimits limits_;
    NodeStore& store_;
    int depth_ = 0;
    int loops_ = 0;
    int nlSkip_ = 0;
    bool lastWasBrace_ = false;
};

}  // namespace

std::shared_ptr<Program> parseProgram(const std::string& text, const std::string& name, const ParseLimits& limits) {
    if (text.size() > limits.sourceBytes) throwLimit("Script text too long");
    auto prog = std::make_shared<Program>();
    Parser p(text, 1, 1, limits, prog->store);
    prog->name = name;
    prog->root = p.program();
    prog->store.constantsByKey.clear();
    return prog;
}

}  // namespace qv::script
