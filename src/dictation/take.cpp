#include "dictation/take.hpp"

#include "core/thread.hpp"

namespace mondrel::dictation {

std::shared_ptr<SnapshotTask> SnapshotTask::start(std::shared_ptr<insert::clipboard::ClipboardWorker> worker) {
    auto task = std::make_shared<SnapshotTask>();
    if (!worker) {
        task->finish(std::nullopt);
        return task;
    }
    // Detached on purpose: the snapshot asks the clipboard's owner, which may never answer; the
    // thread shares the task and the worker it touches.
    std::thread([task, worker = std::move(worker)] { task->finish(insert::clipboard::snapshot(*worker)); }).detach();
    return task;
}

std::shared_ptr<SnapshotTask> SnapshotTask::ready(std::optional<insert::clipboard::ClipboardSnapshot> snapshot) {
    auto task = std::make_shared<SnapshotTask>();
    task->finish(std::move(snapshot));
    return task;
}

void SnapshotTask::finish(std::optional<insert::clipboard::ClipboardSnapshot> snapshot) {
    {
        std::lock_guard g(lock_);
        snapshot_ = std::move(snapshot);
    }
    finished_ = true;
}

std::optional<insert::clipboard::ClipboardSnapshot> SnapshotTask::take() {
    std::lock_guard g(lock_);
    return std::move(snapshot_);
}

}  // namespace mondrel::dictation
