#pragma once
// An in-memory clipboard for tests. Every backend made from one FakeClipboard shares its content,
// so a test can play another app (copy) and look at what the worker wrote.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/clipboard.hpp"

namespace mondrel::platform {

class FakeClipboard : public std::enable_shared_from_this<FakeClipboard> {
public:
    static constexpr uint64_t kText = 1;         // the text format
    static constexpr uint64_t kPrivateMark = 2;  // the private mark's format

    struct Write {
        std::vector<ClipboardEntry> entries;
        bool private_marks = false;
        bool operator==(const Write&) const = default;
    };

    // A backend for one worker thread.
    std::unique_ptr<ClipboardBackend> backend();
    // How many backends were made (each worker makes one).
    int backends();

    // Another app copies: the content is replaced and the sequence moves on.
    void copy(std::vector<ClipboardEntry> entries);
    std::vector<ClipboardEntry> content();
    uint64_t sequence();
    std::vector<Write> writes();
    // While blocked, writes and snapshots wait (at most `limit`), like a clipboard held by another app.
    void block(bool blocked, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // While unreadable, snapshots answer none.
    void set_unreadable(bool unreadable);

private:
    friend class FakeClipboardBackend;
    void wait_unblocked(std::unique_lock<std::mutex>& lk);

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ClipboardEntry> content_;
    uint64_t sequence_ = 1;
    std::vector<Write> writes_;
    bool blocked_ = false;
    bool unreadable_ = false;
    std::chrono::milliseconds block_limit_{5000};
    int backends_ = 0;
};

}  // namespace mondrel::platform
