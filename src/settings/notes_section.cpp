// Field tables of the notes section, its window placements and the note templates.
#include "settings/codec.hpp"

namespace mondrel::settings {

const Record<OtherApp>& OtherApp::record() {
    static const Record<OtherApp> r{
        "OtherApp",
        {
            field("exe", &OtherApp::exe),
            field("name", &OtherApp::name),
        },
    };
    return r;
}

const Record<Spot>& Spot::record() {
    static const Record<Spot> r{
        "Spot",
        {
            field("x", &Spot::x),
            field("y", &Spot::y),
            field("side", &Spot::side),
        },
        [] { return Spot{}; },
        /*all_required=*/true,
    };
    return r;
}

const Record<BarSpots>& BarSpots::record() {
    static const Record<BarSpots> r{
        "BarSpots",
        {
            field("bar", &BarSpots::bar),
            field("mini", &BarSpots::mini),
        },
    };
    return r;
}

const Record<TemplateSection>& TemplateSection::record() {
    static const Record<TemplateSection> r{
        "TemplateSection",
        {
            field("heading", &TemplateSection::heading),
            field("instruction", &TemplateSection::instruction),
        },
    };
    return r;
}

const Record<Branding>& Branding::record() {
    static const Record<Branding> r{
        "Branding",
        {
            field("logo", &Branding::logo),
            field("logo_dark", &Branding::logo_dark),
            field("placement", &Branding::placement),
            field("height", &Branding::height),
            field("header", &Branding::header),
            field("header_line", &Branding::header_line),
            field("accent", &Branding::accent),
            field("footer", &Branding::footer),
            field("footer_text", &Branding::footer_text),
        },
    };
    return r;
}

const Record<Template>& Template::record() {
    static const Record<Template> r{
        "Template",
        {
            field("id", &Template::id),
            field("name", &Template::name),
            field("icon", &Template::icon),
            field("description", &Template::description),
            field("sections", &Template::sections),
            field("rules", &Template::rules),
            field("tags", &Template::tags),
            field("capture_system", &Template::capture_system),
            field("summarize", &Template::summarize),
            field("language", &Template::language),
            field("instructions", &Template::instructions),
            field("builtin", &Template::builtin),
            field("branding", &Template::branding),
        },
    };
    return r;
}

const Record<Notes>& Notes::record() {
    static const Record<Notes> r{
        "Notes",
        {
            field("folder", &Notes::folder),
            field("hotkey", &Notes::hotkey),
            field("snip_hotkey", &Notes::snip_hotkey),
            field("auto_teams", &Notes::auto_teams),
            field("auto_cliq", &Notes::auto_cliq),
            field("auto_zoom", &Notes::auto_zoom),
            field("auto_webex", &Notes::auto_webex),
            field("auto_slack", &Notes::auto_slack),
            field("auto_discord", &Notes::auto_discord),
            field("auto_browser", &Notes::auto_browser),
            field("other_apps", &Notes::other_apps),
            field("keep_dictation_out", &Notes::keep_dictation_out),
            field("mic_device", &Notes::mic_device),
            field("system_audio", &Notes::system_audio),
            field("system_device", &Notes::system_device),
            field("engine", &Notes::engine),
            field("engine_model", &Notes::engine_model),
            field("diarize", &Notes::diarize),
            field("engine_check_pending", &Notes::engine_check_pending),
            field("llm", &Notes::llm),
            field("llm_model", &Notes::llm_model),
            field("auto_tag", &Notes::auto_tag),
            field("template", &Notes::template_id),
            field("templates", &Notes::templates),
            field("silence_prompt_min", &Notes::silence_prompt_min),
            field("pause_auto_for_lab", &Notes::pause_auto_for_lab),
            field("bar_positions", &Notes::bar_positions),
            field("bar_spots", &Notes::bar_spots),
            field("mini_fade", &Notes::mini_fade),
            field("mini_hint_shown", &Notes::mini_hint_shown),
            field("bar_hotkey", &Notes::bar_hotkey),
            field("live_transcript", &Notes::live_transcript),
            field("live_window", &Notes::live_window),
            field("live_pin", &Notes::live_pin),
            field("live_geometry", &Notes::live_geometry),
            field("live_docked", &Notes::live_docked),
            field("live_dock_size", &Notes::live_dock_size),
            field("meeting_names", &Notes::meeting_names),
            field("split_on_title", &Notes::split_on_title),
            field("ended_countdown_secs", &Notes::ended_countdown_secs),
        },
        &Notes::defaults,
    };
    return r;
}

}  // namespace mondrel::settings
