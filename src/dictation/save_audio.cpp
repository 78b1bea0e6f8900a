#include "dictation/save_audio.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include "audio/opus.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "core/try.hpp"
#include "recordings/cleanup.hpp"

namespace mondrel::dictation {

namespace {

constexpr const char* kTarget = "mondrel_lib::dictation";

Status write_recording(const std::filesystem::path& folder, const std::string& name, const std::vector<float>& samples) {
    TRY(auto bytes, audio::opus::encode_take(samples));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err("Couldn't create the folder: " + fs::os_error_text(ec.value()));
    // Written beside its name as ".part", flushed, then moved over: a crash leaves no empty or
    // half recording under the name the history row keeps.
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto w = fs::write_atomic(folder / name, view, ".part"); !w)
        return err("Couldn't write the recording: " + w.error().message);
    return {};
}

}  // namespace

std::string recording_file_name(Clock::SystemPoint at) {
    using namespace std::chrono;
    const auto ms_total = duration_cast<milliseconds>(at.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms_total / 1000 - (ms_total % 1000 < 0 ? 1 : 0));
    const int ms = static_cast<int>(((ms_total % 1000) + 1000) % 1000);
    ::tzset();
    struct tm tm {};
    if (!::localtime_r(&secs, &tm)) ::gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "qvr-%04d%02d%02d-%02d%02d%02d-%03d.ogg", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

std::optional<std::string> save_audio(const settings::Settings& s, std::span<const float> samples, Clock& clock) {
    if (samples.empty() || !s.recordings.save) return std::nullopt;
    const std::filesystem::path folder = recordings::dictation_audio_folder(s.recordings.folder);
    const std::string name = recording_file_name(clock.system_now());
    std::vector<float> copy(samples.begin(), samples.end());
    // The program's stop waits for the file to be written.
    const bool started = start_background("mondrel-save-audio", [folder, name, copy = std::move(copy)]() mutable {
        (void)encode_ogg(folder, name, std::move(copy));
    });
    if (!started) return std::nullopt;
    return (folder / name).string();
}

Status encode_ogg(const std::filesystem::path& folder, const std::string& name, std::vector<float> samples,
                  Clock& clock) {
    const auto started = clock.now();
    Status outcome = write_recording(folder, name, samples);
    if (!outcome) {
        log::warn(kTarget, "recording not saved: " + outcome.error().message);
        return outcome;
    }
    struct stat st {};
    const uint64_t kb = ::stat((folder / name).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) / 1024 : 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
    log::info(kTarget, "recording saved: " + std::to_string(kb) + " KB in " + std::to_string(ms) + " ms");
    return {};
}

}  // namespace mondrel::dictation
