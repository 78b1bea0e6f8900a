// Field tables of the profile, dictation, audio, speech, recordings, llm and enhance sections
// and of the records inside them. Keys are listed in the order they are written.
#include "settings/codec.hpp"

namespace mondrel::settings {

const Record<Profile>& Profile::record() {
    static const Record<Profile> r{
        "Profile",
        {
            field("name", &Profile::name),
            field("aliases", &Profile::aliases),
            field("role", &Profile::role),
            field("org", &Profile::org),
        },
    };
    return r;
}

const Record<Dictation>& Dictation::record() {
    static const Record<Dictation> r{
        "Dictation",
        {
            field("hotkey", &Dictation::hotkey),
            field("paste_last_hotkey", &Dictation::paste_last_hotkey),
            field("hands_free", &Dictation::hands_free),
            field("hands_free_hotkey", &Dictation::hands_free_hotkey),
            field("insert_method", &Dictation::insert_method),
            field("paste_keys", &Dictation::paste_keys),
            field("restore_clipboard", &Dictation::restore_clipboard),
            field("restore_delay_ms", &Dictation::restore_delay_ms),
            field("trailing_space", &Dictation::trailing_space),
            field("auto_capitalize", &Dictation::auto_capitalize),
            field("hands_free_cap_secs", &Dictation::hands_free_cap_secs),
            field("language", &Dictation::language),
        },
        &Dictation::defaults,
    };
    return r;
}

const Record<Audio>& Audio::record() {
    static const Record<Audio> r{
        "Audio",
        {
            field("input_device", &Audio::input_device),
            field("keep_mic_ready", &Audio::keep_mic_ready),
            field("sounds", &Audio::sounds),
            field("sound_volume", &Audio::sound_volume),
        },
        &Audio::defaults,
    };
    return r;
}

const Record<ProviderConfig>& ProviderConfig::record() {
    static const Record<ProviderConfig> r{"ProviderConfig", {field("model", &ProviderConfig::model)}};
    return r;
}

const Record<CustomProvider>& CustomProvider::record() {
    static const Record<CustomProvider> r{
        "CustomProvider",
        {
            field("id", &CustomProvider::id),
            field("name", &CustomProvider::name),
            field("base_url", &CustomProvider::base_url),
            field("model", &CustomProvider::model),
            field("header", &CustomProvider::header),
        },
    };
    return r;
}

const Record<GpuCardChoice>& GpuCardChoice::record() {
    static const Record<GpuCardChoice> r{
        "GpuCardChoice",
        {
            field("luid", &GpuCardChoice::luid),
            field("name", &GpuCardChoice::name),
        },
        [] { return GpuCardChoice{}; },
        /*all_required=*/true,
    };
    return r;
}

const Record<Speech>& Speech::record() {
    static const Record<Speech> r{
        "Speech",
        {
            field("primary", &Speech::primary),
            field("fallback", &Speech::fallback),
            field("timeout_ms", &Speech::timeout_ms),
            field("providers", &Speech::providers),
            field("custom", &Speech::custom),
            field("use_gpu", &Speech::use_gpu),
            field("gpu_card", &Speech::gpu_card),
        },
        &Speech::defaults,
    };
    return r;
}

const Record<Recordings>& Recordings::record() {
    static const Record<Recordings> r{
        "Recordings",
        {
            field("save", &Recordings::save),
            field("folder", &Recordings::folder),
            field("keep_days", &Recordings::keep_days),
            field("notes_keep_days", &Recordings::notes_keep_days),
            field("notice_pending", &Recordings::notice_pending),
        },
        &Recordings::defaults,
    };
    return r;
}

const Record<Llm>& Llm::record() {
    static const Record<Llm> r{
        "Llm",
        {
            field("active", &Llm::active),
            field("providers", &Llm::providers),
            field("custom", &Llm::custom),
        },
        &Llm::defaults,
    };
    return r;
}

const Record<Enhance>& Enhance::record() {
    static const Record<Enhance> r{
        "Enhance",
        {
            field("enabled", &Enhance::enabled),
            field("style", &Enhance::style),
            field("instructions", &Enhance::instructions),
            field("timeout_ms", &Enhance::timeout_ms),
        },
        &Enhance::defaults,
    };
    return r;
}

}  // namespace mondrel::settings
