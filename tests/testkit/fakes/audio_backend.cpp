// The scripted sound system for tests.
#include <algorithm>
#include <thread>

#include "testkit/fakes/audio_backend.hpp"

namespace mondrel::platform {

namespace {
// Stream callbacks run under this lock, and a stream's release takes it, so a callback never
// runs after its stream was released (as with the real server's main loop lock).
std::mutex g_fake_cb_m;
}  // namespace

class FakeStream final : public AudioStream {
public:
    FakeStream(FakeAudioBackend* owner, int serial) : owner_(owner), serial_(serial) {}
    ~FakeStream() override { owner_->closed(serial_); }
    Status start() override {
        std::lock_guard lk(owner_->m_);
        if (owner_->fail_start) return err(*owner_->fail_start);
        owner_->streams_[serial_].started = true;
        return {};
    }

private:
    FakeAudioBackend* owner_;
    int serial_;
};

Result<std::vector<AudioDevice>> FakeAudioBackend::devices() {
    std::lock_guard lk(m_);
    if (down_) return err("Connection refused");
    std::vector<AudioDevice> out;
    for (auto& d : devices_) out.push_back(d.info);
    return out;
}

std::optional<std::string> FakeAudioBackend::default_input() {
    std::lock_guard lk(m_);
    return down_ ? std::nullopt : def_in_;
}
std::optional<std::string> FakeAudioBackend::default_output() {
    std::lock_guard lk(m_);
    return down_ ? std::nullopt : def_out_;
}
std::optional<std::string> FakeAudioBackend::default_call_output() {
    std::lock_guard lk(m_);
    return down_ ? std::nullopt : def_call_;
}

Result<StreamFormat> FakeAudioBackend::stream_format(const std::string& id) {
    std::lock_guard lk(m_);
    if (down_) return err("Connection refused");
    for (auto& d : devices_)
        if (d.info.id == id) return d.format;
    return err("No such entity");
}

void FakeAudioBackend::hold_mute(bool held) {
    {
        std::lock_guard lk(m_);
        mute_held_ = held;
    }
    mute_cv_.notify_all();
}

int FakeAudioBackend::mute_reads() {
    std::lock_guard lk(m_);
    return mute_reads_;
}

MuteRead FakeAudioBackend::mute(const std::string& id) {
    std::chrono::milliseconds delay{0};
    MuteRead r = MuteRead::NotFound;
    {
        std::unique_lock lk(m_);
        ++mute_reads_;
        mute_cv_.wait(lk, [&] { return !mute_held_; });
        if (down_) return MuteRead::Unreadable;
        for (auto& d : devices_)
            if (d.info.id == id) {
                delay = d.mute_delay;
                r = d.mute;
            }
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return r;
}

Result<std::unique_ptr<AudioStream>> FakeAudioBackend::open_input(const std::string& id, const StreamFormat& fmt,
                                                                  InputCallback on_data,
                                                                  StreamErrorCallback on_error) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lk(m_);
        delay = open_delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    Stream s;
    s.device = id;
    s.format = fmt;
    s.input = true;
    s.on_input = std::move(on_data);
    s.on_error = std::move(on_error);
    return add_stream(std::move(s));
}

Result<std::unique_ptr<AudioStream>> FakeAudioBackend::open_capture(const std::string& id, const StreamFormat& fmt,
                                                                    InputCallback on_data,
                                                                    StreamProblemCallback on_problem) {
    Stream s;
    s.device = id;
    s.format = fmt;
    s.input = true;
    s.on_input = std::move(on_data);
    s.on_problem = std::move(on_problem);
    return add_stream(std::move(s));
}

Result<std::unique_ptr<AudioStream>> FakeAudioBackend::open_output(const std::string& id, const StreamFormat& fmt,
                                                                   OutputCallback on_data,
                                                                   StreamErrorCallback on_error) {
    Stream s;
    s.device = id;
    s.format = fmt;
    s.input = false;
    s.on_output = std::move(on_data);
    s.on_error = std::move(on_error);
    return add_stream(std::move(s));
}

Result<std::unique_ptr<AudioStream>> FakeAudioBackend::add_stream(Stream s) {
    std::lock_guard lk(m_);
    if (fail_open) return err(*fail_open);
    if (down_) return err("Connection refused");
    s.serial = next_serial_++;
    const int serial = s.serial;
    streams_[serial] = std::move(s);
    ++opens_;
    return std::unique_ptr<AudioStream>(new FakeStream(this, serial));
}

Status FakeAudioBackend::play_once(const int16_t* samples, size_t count, uint32_t) {
    std::lock_guard lk(m_);
    if (down_) return err("Connection refused");
    played_.emplace_back(samples, samples + count);
    return {};
}

void FakeAudioBackend::add(Device d) {
    std::lock_guard lk(m_);
    devices_.push_back(std::move(d));
}
void FakeAudioBackend::remove(const std::string& id) {
    std::lock_guard lk(m_);
    std::erase_if(devices_, [&](const Device& d) { return d.info.id == id; });
}
void FakeAudioBackend::set_mute(const std::string& id, MuteRead mr) {
    std::lock_guard lk(m_);
    for (auto& d : devices_)
        if (d.info.id == id) d.mute = mr;
}
void FakeAudioBackend::set_default_input(std::optional<std::string> id) {
    std::lock_guard lk(m_);
    def_in_ = std::move(id);
}
void FakeAudioBackend::set_default_output(std::optional<std::string> id) {
    std::lock_guard lk(m_);
    def_out_ = std::move(id);
}
void FakeAudioBackend::set_default_call_output(std::optional<std::string> id) {
    std::lock_guard lk(m_);
    def_call_ = std::move(id);
}
void FakeAudioBackend::set_unreachable(bool down) {
    std::lock_guard lk(m_);
    down_ = down;
}

std::vector<int> FakeAudioBackend::live_inputs() {
    std::lock_guard lk(m_);
    std::vector<int> out;
    for (auto& [k, s] : streams_)
        if (s.input && s.started && !s.closed) out.push_back(k);
    return out;
}
std::vector<int> FakeAudioBackend::live_outputs() {
    std::lock_guard lk(m_);
    std::vector<int> out;
    for (auto& [k, s] : streams_)
        if (!s.input && s.started && !s.closed) out.push_back(k);
    return out;
}
int FakeAudioBackend::opens() {
    std::lock_guard lk(m_);
    return opens_;
}
int FakeAudioBackend::closes() {
    std::lock_guard lk(m_);
    return closes_;
}
std::optional<FakeAudioBackend::Stream> FakeAudioBackend::stream(int serial) {
    std::lock_guard lk(m_);
    auto it = streams_.find(serial);
    if (it == streams_.end()) return std::nullopt;
    return it->second;
}

bool FakeAudioBackend::deliver(int serial, const void* data, size_t count) {
    std::lock_guard cb(g_fake_cb_m);
    InputCallback f;
    {
        std::lock_guard lk(m_);
        auto it = streams_.find(serial);
        if (it == streams_.end() || !it->second.started || it->second.closed || !it->second.input) return false;
        f = it->second.on_input;
    }
    f(data, count);
    return true;
}

bool FakeAudioBackend::deliver_f32(const std::vector<float>& interleaved) {
    auto live = live_inputs();
    if (live.empty()) return false;
    return deliver(live.back(), interleaved.data(), interleaved.size());
}

std::vector<float> FakeAudioBackend::pull(int serial, size_t frames) {
    std::lock_guard cb(g_fake_cb_m);
    OutputCallback f;
    uint16_t ch = 1;
    {
        std::lock_guard lk(m_);
        auto it = streams_.find(serial);
        if (it == streams_.end() || !it->second.started || it->second.closed || it->second.input) return {};
        f = it->second.on_output;
        ch = it->second.format.channels;
    }
    std::vector<float> buf(frames * ch, -9.0f);
    f(buf.data(), frames, ch);
    return buf;
}

void FakeAudioBackend::fail_stream(int serial, const std::string& text) {
    stream_problem(serial, StreamProblem::Failed, text);
}

void FakeAudioBackend::stream_problem(int serial, StreamProblem problem, const std::string& text) {
    std::lock_guard cb(g_fake_cb_m);
    StreamErrorCallback f;
    StreamProblemCallback p;
    {
        std::lock_guard lk(m_);
        auto it = streams_.find(serial);
        if (it == streams_.end() || it->second.closed) return;
        f = it->second.on_error;
        p = it->second.on_problem;
    }
    if (p) p(problem, text);
    else if (f && problem == StreamProblem::Failed) f(text);
}

std::vector<int> FakeAudioBackend::live_inputs_on(const std::string& device) {
    std::lock_guard lk(m_);
    std::vector<int> out;
    for (auto& [k, s] : streams_)
        if (s.input && s.started && !s.closed && s.device == device) out.push_back(k);
    return out;
}

std::vector<std::vector<int16_t>> FakeAudioBackend::played() {
    std::lock_guard lk(m_);
    return played_;
}

void FakeAudioBackend::closed(int serial) {
    std::lock_guard cb(g_fake_cb_m);
    std::lock_guard lk(m_);
    auto it = streams_.find(serial);
    if (it != streams_.end() && !it->second.closed) {
        it->second.closed = true;
        ++closes_;
        // A released stream lets go of its callbacks (and of what they hold), as a real one does.
        it->second.on_input = nullptr;
        it->second.on_output = nullptr;
        it->second.on_error = nullptr;
        it->second.on_problem = nullptr;
    }
}

Result<std::vector<CaptureStream>> FakeAudioBackend::capture_streams() {
    std::lock_guard lk(m_);
    if (down_) return err("Connection refused");
    return captures_;
}

void FakeAudioBackend::set_capture_streams(std::vector<CaptureStream> streams) {
    std::lock_guard lk(m_);
    captures_ = std::move(streams);
}

}  // namespace mondrel::platform
