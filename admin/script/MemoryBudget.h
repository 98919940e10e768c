// The bytes one owner (an administration dialog) lets its scripts hold at
// once: strings and elements inside the engine and the host objects the
// scripts cause (tokenizers, list items, ...).  Taking past the limit is
// recorded, not refused; whoever checks over() or exceeded() ends the work
// and frees it.
#pragma once

#include <cstdint>
#include <memory>

namespace qv::script {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limitBytes) : limit_(limitBytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    void take(uint64_t bytes) {
        used_ += bytes;
        if (used_ > limit_) exceeded_ = true;
    }
    void give(uint64_t bytes) { used_ = bytes > used_ ? 0 : used_ - bytes; }
    // Whether `more` bytes would still fit.
    bool fits(uint64_t more) const { return used_ + more <= limit_; }
    bool over() const { return used_ > limit_; }
    // Whether it has been over at any time, even if it is no longer.
    bool exceeded() const { return exceeded_; }
    uint64_t used() const { return used_; }
    uint64_t limit() const { return limit_; }

private:
    uint64_t used_ = 0;
    uint64_t limit_;
    bool exceeded_ = false;
};

// Bytes held against a budget by one object, given back when it goes.
class BudgetShare {
public:
    BudgetShare() = default;
    BudgetShare(std::shared_ptr<MemoryBudget> budget, uint64_t bytes) : budget_(std::move(budget)) { resize(bytes); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
    BudgetShare(BudgetShare&& o) noexcept : budget_(std::move(o.budget_)), bytes_(o.bytes_) { o.bytes_ = 0; }
    BudgetShare& operator=(BudgetShare&& o) noexcept {
        if (this != &o) {
            resize(0);
            budget_ = std::move(o.budget_);
            bytes_ = o.bytes_;
            o.bytes_ = 0;
        }
        return *this;
    }
    ~BudgetShare() { resize(0); }
    void resize(uint64_t bytes) {
        if (!budget_) return;
        if (bytes > bytes_) budget_->take(bytes - bytes_);
        else budget_->give(bytes_ - bytes);
        bytes_ = bytes;
    }
    uint64_t bytes() const { return bytes_; }
    const std::shared_ptr<MemoryBudget>& budget() const { return budget_; }

private:
    std::shared_ptr<MemoryBudget> budget_;
    uint64_t bytes_ = 0;
};

}  // namespace qv::script
