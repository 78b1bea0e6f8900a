#include "commands_local/local_cmds.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "commands/contract.hpp"
#include "commands_open/open.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "local/diarize.hpp"
#include "local_provider/download.hpp"
#include "local/engine.hpp"
#include "local/gpu/runtime.hpp"
#include "local/models.hpp"
#include "local_provider/status.hpp"
#include "notes/stt_choice.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::commands_local {

namespace args = commands::args;

namespace stdfs = std::filesystem;
using commands::Answer;
using commands::Call;
using json::Json;

namespace {

constexpr const char* kLocalTarget = "mondrel_lib::local";
constexpr const char* kTarget = "mondrel_lib::commands_local";
constexpr const char* kCancelFirst = "Cancel the download first";
constexpr const char* kDownloadFirst = "Download the model first";
constexpr const char* kCouldntDelete = "Couldn't delete the model; it may be in use. Try again in a moment";
constexpr const char* kRuntimeInUse = "Graphics-card support is in use. Try again in a moment";
constexpr const char* kCouldntDeleteRuntime =
    "Couldn't delete graphics-card support; it may be in use. Try again in a moment";

Answer settings_answer(const settings::Settings& s) { return Answer::value_text(s.to_json()); }

bool running(std::string_view key) {
    auto e = local::download::entry(key);
    return e && e->running;
}

std::mutex g_remove_m;
std::function<void(const stdfs::path&, std::error_code&)> g_remove_all;  // tests

// Removes a folder with everything in it; a missing one is fine.
bool remove_folder(const stdfs::path& p) {
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(p, ec))) return true;
    std::function<void(const stdfs::path&, std::error_code&)> remove_all;
    {
        std::lock_guard lk(g_remove_m);
        remove_all = g_remove_all;
    }
    if (remove_all) {
        remove_all(p, ec);
    } else {
        stdfs::remove_all(p, ec);
    }
    return !ec;
}

bool any_catalogue_model_on_disk() {
    std::error_code ec;
    for (const auto& m : local::catalogue()) {
        if (stdfs::exists(stdfs::symlink_status(local::model_dir(m.id), ec))) return true;
        if (stdfs::exists(stdfs::symlink_status(local::gpu::variant_dir(m.id), ec))) return true;
    }
    return false;
}

// Engine values move off a deleted model: the fallback is cleared, a primary on it takes the
// fallback when there was one, and meeting notes on it follow the primary when they can use it.
void move_off(settings::Settings& s, const std::string& v) {
    if (s.speech.fallback == v) s.speech.fallback.reset();
    if (s.speech.primary == v) {
        std::optional<std::string> left = s.speech.fallback;
        s.speech.fallback.reset();
        if (left) s.speech.primary = *left;
    }
    if (s.notes.engine == v) {
        const std::string& p = s.speech.primary;
        s.notes.engine = (p != v && notes::known_stt_provider(p)) ? p : std::string("deepgram");
        s.notes.engine_model.clear();
    }
}

Answer delete_model(state::AppState& st, commands::Env& env, const args::LocalDelete& a) {
    const bool voice = a.id == local::download::kVoiceKey;
    if (running(a.id)) return Answer::error(kCancelFirst);
    const std::string prefix = a.id + "|";
    if (!local::drop_engines_where([&](const std::string& k) { return text::starts_with(k, prefix); }))
        return Answer::error(kPoisonedText);
    std::vector<stdfs::path> folders;
    if (voice) {
        voices::model::drop_cached();
        folders.push_back(local::voice_dir());
    } else {
        folders.push_back(local::model_dir(a.id));
        folders.push_back(local::gpu::variant_dir(a.id));
    }
    for (const auto& f : folders)
        if (!remove_folder(f)) return Answer::error(kCouldntDelete);
    local::download::forget(a.id);
    if (!voice && !any_catalogue_model_on_disk()) {
        local::drop_speaker_extractor();
        (void)remove_folder(local::support_dir());
    }
    log::info(kLocalTarget, "model " + a.id + ": deleted");
    local::emit_status(a.id);
    const std::string v = "local:" + a.id;
    return settings_answer(env.change_settings(st, [&](settings::Settings& s) { move_off(s, v); }));
}

Answer local_use(Call& c, const args::LocalUse& a) {
    if (!local::find_model(a.id) || !(local::is_installed(a.id) || local::gpu::variant_installed(a.id)) ||
        !local::support_ready())
        return Answer::error(kDownloadFirst);
    auto st = c.state();
    if (!st) return Answer::error(st.error().message);
    const std::string v = "local:" + a.id;
    settings::Settings after = c.env().change_settings(**st, [&](settings::Settings& s) {
        if (a.purpose == "fallback") {
            if (s.speech.primary != v) s.speech.fallback = v;
        } else if (a.purpose == "dictation") {
            if (s.speech.fallback == v) s.speech.fallback.reset();
            s.speech.primary = v;
        } else {
            s.notes.engine = v;
            s.notes.engine_model.clear();
        }
    });
    log::info(kTarget, "model " + a.id + ": used for " + a.purpose);
    return settings_answer(after);
}

Answer delete_runtime() {
    if (running(local::download::kRuntimeKey)) return Answer::error(kCancelFirst);
    if (!local::drop_engines_where([](const std::string& k) { return text::ends_with(k, "|gpu"); }))
        return Answer::error(kPoisonedText);
    if (!local::gpu::runtime::take_out()) return Answer::error(kRuntimeInUse);
    if (!remove_folder(local::gpu::runtime_dir())) return Answer::error(kCouldntDeleteRuntime);
    local::download::forget(local::download::kRuntimeKey);
    log::info(kLocalTarget, "graphics-card support: deleted");
    local::emit_status(local::download::kRuntimeKey);
    for (const auto& m : local::catalogue())
        if (local::gpu::find_variant(m.id)) local::emit_status(m.id);
    return Answer::null();
}

// Deleting runs on a thread of its own, which answers the call, never where the call arrives (the
// window's thread): a model or the graphics runtime is hundreds of megabytes of files, and the
// engines that use it are let go first.
Answer local_delete(Call& c, const args::LocalDelete& a) {
    const bool voice = a.id == local::download::kVoiceKey;
    if (!voice && !local::find_model(a.id)) return Answer::error(local::kUnknownModel);
    auto st = c.state();
    if (!st) return Answer::error(st.error().message);
    return commands::Dispatcher::blocking(
        c, [st = *st, env = &c.env(), a]() -> Answer { return delete_model(*st, *env, a); });
}

Answer gpu_delete_runtime(Call& c) { return commands::Dispatcher::blocking(c, [] { return delete_runtime(); }); }

}  // namespace

void set_remove_all_for_tests(std::function<void(const stdfs::path&, std::error_code&)> remove_all) {
    std::lock_guard lk(g_remove_m);
    g_remove_all = std::move(remove_all);
}

void register_local_commands(commands::Dispatcher& d) {
    // Starts the graphics runtime's download; a second start while it runs answers null too.
    d.set_handler("gpu_download_runtime", [](Call&) -> Answer {
        auto s = local::download::spawn(local::download::kRuntimeKey, local::download::Kind::Runtime,
                                        local::download::runtime_jobs(), "Graphics-card support");
        return s ? Answer::null() : Answer::error(s.error().message);
    });

    d.set_handler("local_download", [](Call&, const args::LocalDownload& a) -> Answer {
        auto s = local::download::start(a.id);
        return s ? Answer::null() : Answer::error(s.error().message);
    });
    d.set_handler("local_download_gpu", [](Call&, const args::LocalDownloadGpu& a) -> Answer {
        auto s = local::download::start_gpu(a.id);
        return s ? Answer::null() : Answer::error(s.error().message);
    });
    // Any download id: a model, "voice" or "graphics-runtime"; the download stops on its own.
    d.set_handler("local_cancel", [](Call&, const args::LocalCancel& a) -> Answer {
        (void)local::download::cancel(a.id);
        return Answer::null();
    });
    d.set_handler("local_delete", local_delete);
    d.set_handler("local_use", local_use);
    d.set_handler("open_models_folder", [](Call&) -> Answer {
        auto s = commands_notes::open_folder(local::models_dir().string());
        return s ? Answer::null() : Answer::error(s.error().message);
    });
    d.set_handler("model_licenses", [](Call&) -> Answer { return Answer::value_text(json::write(licenses())); });

    // The card choice is stored as sent; picking the card itself happens when settings apply.
    d.set_handler("gpu_set_card", [](Call& c, const args::GpuSetCard& a) -> Answer {
        auto st = c.state();
        if (!st) return Answer::error(st.error().message);
        return settings_answer(c.env().change_settings(**st, [&](settings::Settings& s) {
            s.speech.gpu_card = settings::GpuCardChoice{a.luid, a.name};
        }));
    });
    d.set_handler("gpu_delete_runtime", gpu_delete_runtime);

    // Both read the disk and the adapters, so the work goes to a blocking thread.
    d.set_handler("local_models", [](Call&, const args::LocalModels& a) -> Answer {
        const bool f = a.fresh;
        auto r = commands::Dispatcher::blocking([f]() -> Result<Json> { return Json(json::write(models_view(f))); });
        if (!r || !r->is_string()) return Answer::value_text(json::write(reduced_view()));
        return Answer::value_text(r->get<std::string>());
    });
    d.set_handler("local_speed_test", [](Call&, const args::LocalSpeedTest& a) -> Answer {
        const std::string model = a.id;
        auto r = commands::Dispatcher::blocking([model]() -> Result<Json> {
            auto ms = local::speed_test(model);
            if (!ms) return std::move(ms).error();
            return Json(*ms);
        });
        if (!r) return Answer::error(r.error().message);
        return Answer::value(*r);
    });
}

}  // namespace mondrel::commands_local
