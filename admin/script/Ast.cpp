#include "admin/script/Ast.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qv::script {

uint32_t* NodeBuffer::grow(size_t n) {
    if (capacity_ - size_ < n) {
        // (realloc lets a large buffer grow where it is mapped, without a
        // second copy of it at any moment.)
        size_t capacity = std::max({capacity_ * 2, size_ + n, size_t(256)});
        void* moved = std::realloc(words_, capacity * sizeof(uint32_t));
        if (!moved) throw std::bad_alloc();
        words_ = static_cast<uint32_t*>(moved);
        capacity_ = capacity;
    }
    uint32_t* at = words_ + size_;
    size_ += n;
    return at;
}

void NodeBuffer::shrink() {
    if (size_ == capacity_ || size_ == 0) return;
    if (void* moved = std::realloc(words_, size_ * sizeof(uint32_t))) {
        words_ = static_cast<uint32_t*>(moved);
        capacity_ = size_;
    }
}

void SyntaxTree::indexLines(const std::string& text) {
    lineStarts.clear();
    lineStarts.reserve(size_t(std::count(text.begin(), text.end(), '\n')) + 1);
    lineStarts.push_back(0);
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') lineStarts.push_back(uint32_t(i + 1));
}

size_t SyntaxTree::heldBytes() const {
    size_t bytes = nodes.size() * sizeof(uint32_t) + lineStarts.capacity() * sizeof(uint32_t);
    for (const std::string& n : names) bytes += sizeof n + (n.capacity() > 15 ? n.capacity() : 0);
    for (const Ref& c : constants) {
        bytes += sizeof c + sizeof(Box) + 16;  // (the box and its control block)
        if (c->value.isString()) bytes += c->value.str().capacity();
    }
    for (const Signature& s : signatures) {
        bytes += sizeof s;
        for (const Param& p : s.params) bytes += sizeof p + p.name.capacity() + p.type.capacity();
        for (const std::string& c : s.captures) bytes += sizeof c + c.capacity();
    }
    return bytes;
}

Position SyntaxTree::where(uint32_t offset) const {
    auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    Position p;
    p.line = int(after - lineStarts.begin());
    p.col = p.line > 0 ? int(offset - after[-1]) + 1 : int(offset) + 1;
    if (p.line == 0) p.line = 1;
    return p;
}

}  // namespace qv::script
