#include "testkit/fakes/clipboard.hpp"

namespace mondrel::platform {

class FakeClipboardBackend final : public ClipboardBackend {
public:
    explicit FakeClipboardBackend(std::shared_ptr<FakeClipboard> c) : c_(std::move(c)) {}
    int fd() const override { return -1; }
    void pump() override {}
    uint64_t sequence() override {
        std::lock_guard lk(c_->m_);
        return c_->sequence_;
    }
    std::optional<std::vector<ClipboardEntry>> snapshot() override {
        std::unique_lock lk(c_->m_);
        c_->wait_unblocked(lk);
        if (c_->unreadable_) return std::nullopt;
        return c_->content_;
    }
    bool write(const std::vector<ClipboardEntry>& entries, bool marks) override {
        std::unique_lock lk(c_->m_);
        c_->wait_unblocked(lk);
        c_->writes_.push_back({entries, marks});
        c_->content_ = entries;
        if (marks) c_->content_.push_back(ClipboardEntry{FakeClipboard::kPrivateMark, "secret", 0, 8});
        ++c_->sequence_;
        return true;
    }
    uint64_t text_format() override { return FakeClipboard::kText; }
    uint64_t private_mark_format() override { return FakeClipboard::kPrivateMark; }
    void close() override {}

private:
    std::shared_ptr<FakeClipboard> c_;
};

std::unique_ptr<ClipboardBackend> FakeClipboard::backend() {
    {
        std::lock_guard lk(m_);
        ++backends_;
    }
    return std::make_unique<FakeClipboardBackend>(shared_from_this());
}

int FakeClipboard::backends() {
    std::lock_guard lk(m_);
    return backends_;
}

void FakeClipboard::copy(std::vector<ClipboardEntry> entries) {
    std::lock_guard lk(m_);
    content_ = std::move(entries);
    ++sequence_;
}

std::vector<ClipboardEntry> FakeClipboard::content() {
    std::lock_guard lk(m_);
    return content_;
}

uint64_t FakeClipboard::sequence() {
    std::lock_guard lk(m_);
    return sequence_;
}

std::vector<FakeClipboard::Write> FakeClipboard::writes() {
    std::lock_guard lk(m_);
    return writes_;
}

void FakeClipboard::block(bool blocked, std::chrono::milliseconds limit) {
    {
        std::lock_guard lk(m_);
        blocked_ = blocked;
        block_limit_ = limit;
    }
    cv_.notify_all();
}

void FakeClipboard::set_unreadable(bool unreadable) {
    std::lock_guard lk(m_);
    unreadable_ = unreadable;
}

void FakeClipboard::wait_unblocked(std::unique_lock<std::mutex>& lk) {
    cv_.wait_for(lk, block_limit_, [&] { return !blocked_; });
}

}  // namespace mondrel::platform
