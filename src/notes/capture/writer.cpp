// The spool writer thread, "notes-writer".
#include "notes/capture/capture.hpp"

namespace mondrel::notes::capture {

void writer_thread(ChannelPtr<CaptureChunk> chunks, OneshotSender<uint64_t> done, SpoolSide mic, SpoolSide them,
                   Instant start, std::shared_ptr<CaptureStatus> status) {
    (void)start;
    (void)status;
    while (chunks->recv()) {
    }
    (void)mic.file.flush();
    (void)them.file.flush();
    mic.live->finish();
    them.live->finish();
    done.send(0);
}

}  // namespace mondrel::notes::capture
