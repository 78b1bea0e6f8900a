#pragma once
// One HTTP transfer in flight on a runtime (internal to the client and the runtime).
#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace mondrel::net::detail {

class Transfer {
public:
    virtual ~Transfer() = default;
    uint64_t id = 0;
    CURL* easy = nullptr;
    // Called once on the thread driving the multi handle, after the handle left it.
    virtual void finished(CURLcode code) = 0;
    // Called when the transfer is dropped unfinished (cancelled or the runtime stopped).
    virtual void dropped() {}
};

struct RuntimeImpl;
// Asks the runtime (when it still runs) to abort the transfer with this id.
void abort_transfer(const std::weak_ptr<RuntimeImpl>& rt, uint64_t id);
// Runs the job on the runtime, or here when the runtime is gone.
void post(const std::weak_ptr<RuntimeImpl>& rt, std::function<void()> job);

}  // namespace mondrel::net::detail
