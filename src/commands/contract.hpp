#pragma once
// Every command's arguments, declared once: one struct per command that takes any (fields.hpp
// says how a struct declares them). The command table names each command's struct; its body in
// its own library receives the struct read. The keys are the ones the pages send; a command not
// listed here takes no arguments. A text holds at most a line's limit (64 KiB) unless its field
// names a longer kind; a longer one is refused before the body runs, so nothing changes.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "commands/fields.hpp"
#include "core/json.hpp"
#include "search/query.hpp"

namespace mondrel::commands::args {

using json::Json;

// ---- Settings, search folders and the connectors ----

// `gpu_set_enabled`
struct GpuSetEnabled {
    bool enabled{};
    static constexpr auto fields() {
        return std::tuple{field("enabled", &GpuSetEnabled::enabled)};
    }
};
// `search_folders_remove`
struct SearchFoldersRemove {
    std::string path;
    static constexpr auto fields() {
        return std::tuple{field("path", &SearchFoldersRemove::path)};
    }
};
// `search_folder_copy_preview`
struct SearchFolderCopyPreview {
    std::string root;
    static constexpr auto fields() {
        return std::tuple{field("root", &SearchFolderCopyPreview::root)};
    }
};
// `notes_exclusion_notice_read`
struct NotesExclusionNoticeRead {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesExclusionNoticeRead::id)};
    }
};
// `save_settings`
struct SaveSettings {
    Json settings;
    static constexpr auto fields() {
        return std::tuple{field("settings", &SaveSettings::settings, ArgType::Object)};
    }
};
// `setup_step`
struct SetupStep {
    uint32_t step{};
    static constexpr auto fields() {
        return std::tuple{field("step", &SetupStep::step)};
    }
};
// `usage_report`
struct UsageReport {
    std::string month;
    static constexpr auto fields() {
        return std::tuple{field("month", &UsageReport::month)};
    }
};

// ---- Dictation and its history ----

// `history_list`
struct HistoryList {
    std::string query;
    uint32_t limit{};
    uint32_t offset{};
    static constexpr auto fields() {
        return std::tuple{
            field("query", &HistoryList::query),
            field("limit", &HistoryList::limit),
            field("offset", &HistoryList::offset)
        };
    }
};
// `history_delete`
struct HistoryDelete {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &HistoryDelete::id)};
    }
};
// `history_copy`
struct HistoryCopy {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &HistoryCopy::id)};
    }
};
// `history_reinsert`
struct HistoryReinsert {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &HistoryReinsert::id)};
    }
};
// `history_audio`
struct HistoryAudio {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &HistoryAudio::id)};
    }
};
// `history_reveal`
struct HistoryReveal {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &HistoryReveal::id)};
    }
};
// `history_retry`
struct HistoryRetry {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &HistoryRetry::id)};
    }
};
// `test_hotkey`
struct TestHotkey {
    std::string event;
    static constexpr auto fields() {
        return std::tuple{field("event", &TestHotkey::event)};
    }
};
// `set_accept_dictation`
struct SetAcceptDictation {
    bool on{};
    static constexpr auto fields() {
        return std::tuple{field("on", &SetAcceptDictation::on)};
    }
};
// `pill_action`
struct PillAction {
    std::string action;
    static constexpr auto fields() {
        return std::tuple{field("action", &PillAction::action)};
    }
};
// `ui_font`
struct UiFont {
    std::string label;
    std::string font;
    static constexpr auto fields() {
        return std::tuple{field("label", &UiFont::label), field("font", &UiFont::font)};
    }
};
// `suspend_keys`
struct SuspendKeys {
    bool on{};
    static constexpr auto fields() {
        return std::tuple{field("on", &SuspendKeys::on)};
    }
};
// `validate_shortcut`
struct ValidateShortcut {
    std::string text;
    static constexpr auto fields() {
        return std::tuple{field("text", &ValidateShortcut::text)};
    }
};
// `pill_resize`
struct PillResize {
    double width{};
    double height{};
    static constexpr auto fields() {
        return std::tuple{field("width", &PillResize::width), field("height", &PillResize::height)};
    }
};

// ---- Providers and keys ----

// `llm_models_refresh`
struct LlmModelsRefresh {
    bool force{};
    static constexpr auto fields() {
        return std::tuple{field("force", &LlmModelsRefresh::force)};
    }
};
// `set_key`
struct SetKey {
    std::string provider;
    std::string key;
    static constexpr auto fields() {
        return std::tuple{field("provider", &SetKey::provider), field("key", &SetKey::key)};
    }
};
// `set_header`
struct SetHeader {
    std::string provider;
    std::string value;
    static constexpr auto fields() {
        return std::tuple{field("provider", &SetHeader::provider), field("value", &SetHeader::value)};
    }
};
// `test_provider`
struct TestProvider {
    std::string provider;
    std::optional<Json> draft;
    static constexpr auto fields() {
        return std::tuple{
            field("provider", &TestProvider::provider),
            field("draft", &TestProvider::draft, ArgType::Object)
        };
    }
};
// `test_llm`
struct TestLlm {
    std::string provider;
    std::optional<Json> draft;
    static constexpr auto fields() {
        return std::tuple{field("provider", &TestLlm::provider), field("draft", &TestLlm::draft, ArgType::Object)};
    }
};
// `set_model_chip`
struct SetModelChip {
    std::string kind;
    std::string value;
    static constexpr auto fields() {
        return std::tuple{field("kind", &SetModelChip::kind), field("value", &SetModelChip::value)};
    }
};

// ---- Recordings, microphones, the dictionary and links ----

// `recordings_change`
struct RecordingsChange {
    std::string folder;
    std::string mode;
    static constexpr auto fields() {
        return std::tuple{field("folder", &RecordingsChange::folder), field("mode", &RecordingsChange::mode)};
    }
};
// `mic_monitor`
struct MicMonitor {
    bool on{};
    static constexpr auto fields() {
        return std::tuple{field("on", &MicMonitor::on)};
    }
};
// `dictionary_import`
struct DictionaryImport {
    std::string text;
    static constexpr auto fields() {
        return std::tuple{field("text", &DictionaryImport::text, kListText)};
    }
};
// `open_url`
struct OpenUrl {
    std::string url;
    static constexpr auto fields() {
        return std::tuple{field("url", &OpenUrl::url)};
    }
};

// ---- Notes: the list, recording and the recording bar ----

// `notes_list`
struct NotesList {
    std::string query;
    std::optional<std::string> source;
    static constexpr auto fields() {
        return std::tuple{field("query", &NotesList::query), field("source", &NotesList::source)};
    }
};
// `notes_get`
struct NotesGet {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesGet::id)};
    }
};
// `notes_pause`
struct NotesPause {
    bool on{};
    static constexpr auto fields() {
        return std::tuple{field("on", &NotesPause::on)};
    }
};
// `notes_add_typed`
struct NotesAddTyped {
    std::string text;
    static constexpr auto fields() {
        return std::tuple{field("text", &NotesAddTyped::text)};
    }
};
// `notes_set_sources`
struct NotesSetSources {
    std::string mic;
    std::string system;
    static constexpr auto fields() {
        return std::tuple{field("mic", &NotesSetSources::mic), field("system", &NotesSetSources::system)};
    }
};
// `notes_back`
struct NotesBack {
    bool new_meeting{};
    static constexpr auto fields() {
        return std::tuple{field("newMeeting", &NotesBack::new_meeting)};
    }
};
// `notes_bar_resize`
struct NotesBarResize {
    double width{};
    double height{};
    std::optional<double> ox;
    std::optional<double> oy;
    std::optional<double> rx;
    std::optional<double> by;
    static constexpr auto fields() {
        return std::tuple{
            field("width", &NotesBarResize::width),
            field("height", &NotesBarResize::height),
            field("ox", &NotesBarResize::ox),
            field("oy", &NotesBarResize::oy),
            field("rx", &NotesBarResize::rx),
            field("by", &NotesBarResize::by)
        };
    }
};
// `notes_bar_move_to`
struct NotesBarMoveTo {
    int64_t x{};
    int64_t y{};
    static constexpr auto fields() {
        return std::tuple{field("x", &NotesBarMoveTo::x), field("y", &NotesBarMoveTo::y)};
    }
};
// `notes_bar_test`
struct NotesBarTest {
    std::string action;
    static constexpr auto fields() {
        return std::tuple{field("action", &NotesBarTest::action)};
    }
};
// `notes_bar_collapse`
struct NotesBarCollapse {
    bool on{};
    static constexpr auto fields() {
        return std::tuple{field("on", &NotesBarCollapse::on)};
    }
};
// `notes_open_settings`
struct NotesOpenSettings {
    std::optional<std::string> section;
    static constexpr auto fields() {
        return std::tuple{field("section", &NotesOpenSettings::section)};
    }
};
// `notes_open`
struct NotesOpen {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesOpen::id)};
    }
};

// ---- Notes: images, audio and files ----

// `notes_image_add`
struct NotesImageAdd {
    int64_t id{};
    Json bytes;
    uint64_t offset_ms{};
    std::string source;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesImageAdd::id),
            field("bytes", &NotesImageAdd::bytes, ArgType::Array),
            field("offsetMs", &NotesImageAdd::offset_ms),
            field("source", &NotesImageAdd::source)
        };
    }
};
// `notes_image_caption`
struct NotesImageCaption {
    int64_t id{};
    std::string file;
    std::string caption;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesImageCaption::id),
            field("file", &NotesImageCaption::file),
            field("caption", &NotesImageCaption::caption)
        };
    }
};
// `notes_image_delete`
struct NotesImageDelete {
    int64_t id{};
    std::string file;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesImageDelete::id), field("file", &NotesImageDelete::file)};
    }
};
// `notes_image_bytes`
struct NotesImageBytes {
    int64_t id{};
    std::string file;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesImageBytes::id), field("file", &NotesImageBytes::file)};
    }
};
// `notes_image_reveal`
struct NotesImageReveal {
    int64_t id{};
    std::string file;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesImageReveal::id), field("file", &NotesImageReveal::file)};
    }
};
// `notes_audio`
struct NotesAudio {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesAudio::id)};
    }
};
// `notes_reveal`
struct NotesReveal {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesReveal::id)};
    }
};
// `notes_open_audio`
struct NotesOpenAudio {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesOpenAudio::id)};
    }
};
// `notes_reveal_file`
struct NotesRevealFile {
    std::string path;
    static constexpr auto fields() {
        return std::tuple{field("path", &NotesRevealFile::path)};
    }
};

// ---- The live window ----

// `live_name`
struct LiveName {
    std::string key;
    std::string name;
    std::optional<uint64_t> at_ms;
    std::optional<bool> force;
    static constexpr auto fields() {
        return std::tuple{
            field("key", &LiveName::key),
            field("name", &LiveName::name),
            field("atMs", &LiveName::at_ms),
            field("force", &LiveName::force)
        };
    }
};
// `live_merge`
struct LiveMerge {
    std::string from;
    std::string into;
    static constexpr auto fields() {
        return std::tuple{field("from", &LiveMerge::from), field("into", &LiveMerge::into)};
    }
};
// `live_fix`
struct LiveFix {
    int64_t line{};
    bool whole{};
    std::string kind;
    std::string value;
    std::optional<bool> force;
    static constexpr auto fields() {
        return std::tuple{
            field("line", &LiveFix::line),
            field("whole", &LiveFix::whole),
            field("kind", &LiveFix::kind),
            field("value", &LiveFix::value),
            field("force", &LiveFix::force)
        };
    }
};
// `live_undo`
struct LiveUndo {
    int64_t token{};
    static constexpr auto fields() {
        return std::tuple{field("token", &LiveUndo::token)};
    }
};
// `live_marker`
struct LiveMarker {
    std::string kind;
    std::string text;
    static constexpr auto fields() {
        return std::tuple{field("kind", &LiveMarker::kind), field("text", &LiveMarker::text)};
    }
};
// `live_show`
struct LiveShow {
    bool on{};
    static constexpr auto fields() {
        return std::tuple{field("on", &LiveShow::on)};
    }
};
// `live_pin`
struct LivePin {
    bool on{};
    static constexpr auto fields() {
        return std::tuple{field("on", &LivePin::on)};
    }
};
// `live_ask`
struct LiveAsk {
    std::string question;
    std::optional<std::string> llm;
    std::string model;
    static constexpr auto fields() {
        return std::tuple{
            field("question", &LiveAsk::question),
            field("llm", &LiveAsk::llm),
            field("model", &LiveAsk::model)
        };
    }
};

// ---- Notes: editing a note ----

// `notes_rename`
struct NotesRename {
    int64_t id{};
    std::string title;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesRename::id), field("title", &NotesRename::title)};
    }
};
// `notes_series`
struct NotesSeries {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesSeries::id)};
    }
};
// `notes_tidy_apply`
struct NotesTidyApply {
    Json ids;
    static constexpr auto fields() {
        return std::tuple{field("ids", &NotesTidyApply::ids, ArgType::Array)};
    }
};
// `notes_edit_line`
struct NotesEditLine {
    int64_t id{};
    uint64_t index{};
    std::string text;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesEditLine::id),
            field("index", &NotesEditLine::index),
            field("text", &NotesEditLine::text)
        };
    }
};
// `notes_revert_line`
struct NotesRevertLine {
    int64_t id{};
    uint64_t index{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesRevertLine::id), field("index", &NotesRevertLine::index)};
    }
};
// `notes_replace_all`
struct NotesReplaceAll {
    int64_t id{};
    std::string from;
    std::string to;
    bool in_summary{};
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesReplaceAll::id),
            field("from", &NotesReplaceAll::from),
            field("to", &NotesReplaceAll::to),
            field("inSummary", &NotesReplaceAll::in_summary)
        };
    }
};
// `notes_reassign`
struct NotesReassign {
    int64_t id{};
    uint64_t index{};
    std::optional<std::string> key;
    std::optional<std::string> new_name;
    bool following{};
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesReassign::id),
            field("index", &NotesReassign::index),
            field("key", &NotesReassign::key),
            field("newName", &NotesReassign::new_name),
            field("following", &NotesReassign::following)
        };
    }
};
// `notes_undo`
struct NotesUndo {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesUndo::id)};
    }
};
// `notes_keep_summary`
struct NotesKeepSummary {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesKeepSummary::id)};
    }
};
// `notes_leave_out`
struct NotesLeaveOut {
    int64_t id{};
    std::optional<std::string> speaker;
    std::optional<uint64_t> index;
    std::optional<bool> following;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesLeaveOut::id),
            field("speaker", &NotesLeaveOut::speaker),
            field("index", &NotesLeaveOut::index),
            field("following", &NotesLeaveOut::following)
        };
    }
};
// `notes_include_again`
struct NotesIncludeAgain {
    int64_t id{};
    std::optional<std::string> speaker;
    std::optional<uint64_t> index;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesIncludeAgain::id),
            field("speaker", &NotesIncludeAgain::speaker),
            field("index", &NotesIncludeAgain::index)
        };
    }
};
// `dictionary_add`
struct DictionaryAdd {
    std::string heard;
    std::string write;
    static constexpr auto fields() {
        return std::tuple{field("heard", &DictionaryAdd::heard), field("write", &DictionaryAdd::write)};
    }
};
// `notes_speaker`
struct NotesSpeaker {
    int64_t id{};
    std::string key;
    std::string name;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesSpeaker::id),
            field("key", &NotesSpeaker::key),
            field("name", &NotesSpeaker::name)
        };
    }
};
// `notes_merge_speakers`
struct NotesMergeSpeakers {
    int64_t id{};
    std::string from;
    std::string into;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesMergeSpeakers::id),
            field("from", &NotesMergeSpeakers::from),
            field("into", &NotesMergeSpeakers::into)
        };
    }
};
// `notes_this_is_me`
struct NotesThisIsMe {
    int64_t id{};
    std::string key;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesThisIsMe::id), field("key", &NotesThisIsMe::key)};
    }
};
// `notes_add_tag`
struct NotesAddTag {
    int64_t id{};
    std::string tag;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesAddTag::id), field("tag", &NotesAddTag::tag)};
    }
};
// `notes_remove_tag`
struct NotesRemoveTag {
    int64_t id{};
    std::string tag;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesRemoveTag::id), field("tag", &NotesRemoveTag::tag)};
    }
};
// `notes_dismiss_tag`
struct NotesDismissTag {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesDismissTag::id)};
    }
};
// `notes_retag`
struct NotesRetag {
    std::string from;
    std::optional<std::string> to;
    static constexpr auto fields() {
        return std::tuple{field("from", &NotesRetag::from), field("to", &NotesRetag::to)};
    }
};
// `notes_delete`
struct NotesDelete {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesDelete::id)};
    }
};

// ---- Notes: processing again, asking, exporting and sending ----

// `notes_regen_transcript`
struct NotesRegenTranscript {
    int64_t id{};
    std::string engine;
    std::string model;
    bool diarize{};
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesRegenTranscript::id),
            field("engine", &NotesRegenTranscript::engine),
            field("model", &NotesRegenTranscript::model),
            field("diarize", &NotesRegenTranscript::diarize)
        };
    }
};
// `notes_regen_summary`
struct NotesRegenSummary {
    int64_t id{};
    std::string template_id;
    std::optional<std::string> llm;
    std::string model;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesRegenSummary::id),
            field("template", &NotesRegenSummary::template_id),
            field("llm", &NotesRegenSummary::llm),
            field("model", &NotesRegenSummary::model)
        };
    }
};
// `notes_copy_summary`
struct NotesCopySummary {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesCopySummary::id)};
    }
};
// `notes_export_preview`
struct NotesExportPreview {
    int64_t id{};
    std::string what;
    std::string format;
    Json opts;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesExportPreview::id),
            field("what", &NotesExportPreview::what),
            field("format", &NotesExportPreview::format),
            field("opts", &NotesExportPreview::opts, ArgType::Object)
        };
    }
};
// `notes_export`
struct NotesExport {
    int64_t id{};
    std::string what;
    std::string format;
    Json opts;
    std::optional<std::string> html;
    std::optional<std::string> to;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesExport::id),
            field("what", &NotesExport::what),
            field("format", &NotesExport::format),
            field("opts", &NotesExport::opts, ArgType::Object),
            field("html", &NotesExport::html, kDocumentText),
            field("to", &NotesExport::to)
        };
    }
};
// `template_prompt`
struct TemplatePrompt {
    Json template_id;
    std::optional<int64_t> note;
    static constexpr auto fields() {
        return std::tuple{
            field("template", &TemplatePrompt::template_id, ArgType::Object),
            field("note", &TemplatePrompt::note)
        };
    }
};
// `webhook_save`
struct WebhookSave {
    Json webhook;
    std::optional<std::string> url;
    std::optional<std::string> secret;
    std::optional<std::string> header_value;
    static constexpr auto fields() {
        return std::tuple{
            field("webhook", &WebhookSave::webhook, ArgType::Object),
            field("url", &WebhookSave::url),
            field("secret", &WebhookSave::secret),
            field("headerValue", &WebhookSave::header_value)
        };
    }
};
// `webhook_delete`
struct WebhookDelete {
    std::string id;
    static constexpr auto fields() {
        return std::tuple{field("id", &WebhookDelete::id)};
    }
};
// `webhook_log`
struct WebhookLog {
    std::string id;
    static constexpr auto fields() {
        return std::tuple{field("id", &WebhookLog::id)};
    }
};
// `webhook_resend`
struct WebhookResend {
    int64_t note{};
    std::string webhook;
    std::string event;
    static constexpr auto fields() {
        return std::tuple{
            field("note", &WebhookResend::note),
            field("webhook", &WebhookResend::webhook),
            field("event", &WebhookResend::event)
        };
    }
};
// `notes_deliveries`
struct NotesDeliveries {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesDeliveries::id)};
    }
};
// `notes_ask`
struct NotesAsk {
    int64_t id{};
    std::string question;
    std::optional<std::string> llm;
    std::string model;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &NotesAsk::id),
            field("question", &NotesAsk::question),
            field("llm", &NotesAsk::llm),
            field("model", &NotesAsk::model)
        };
    }
};
// `webhook_test`
struct WebhookTest {
    Json webhook;
    std::optional<std::string> url;
    std::optional<std::string> secret;
    std::optional<std::string> header_value;
    static constexpr auto fields() {
        return std::tuple{
            field("webhook", &WebhookTest::webhook, ArgType::Object),
            field("url", &WebhookTest::url),
            field("secret", &WebhookTest::secret),
            field("headerValue", &WebhookTest::header_value)
        };
    }
};
// `notes_send_webhook`
struct NotesSendWebhook {
    int64_t id{};
    std::string webhook;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesSendWebhook::id), field("webhook", &NotesSendWebhook::webhook)};
    }
};

// ---- Local models and the graphics card ----

// `local_download`
struct LocalDownload {
    std::string id;
    static constexpr auto fields() {
        return std::tuple{field("id", &LocalDownload::id)};
    }
};
// `local_download_gpu`
struct LocalDownloadGpu {
    std::string id;
    static constexpr auto fields() {
        return std::tuple{field("id", &LocalDownloadGpu::id)};
    }
};
// `gpu_set_card`
struct GpuSetCard {
    std::string luid;
    std::string name;
    static constexpr auto fields() {
        return std::tuple{field("luid", &GpuSetCard::luid), field("name", &GpuSetCard::name)};
    }
};
// `local_cancel`
struct LocalCancel {
    std::string id;
    static constexpr auto fields() {
        return std::tuple{field("id", &LocalCancel::id)};
    }
};
// `local_delete`
struct LocalDelete {
    std::string id;
    static constexpr auto fields() {
        return std::tuple{field("id", &LocalDelete::id)};
    }
};
// `local_use`
struct LocalUse {
    std::string id;
    std::string purpose;
    static constexpr auto fields() {
        return std::tuple{field("id", &LocalUse::id), field("purpose", &LocalUse::purpose)};
    }
};
// `local_models`
struct LocalModels {
    bool fresh{};
    static constexpr auto fields() {
        return std::tuple{field("fresh", &LocalModels::fresh)};
    }
};
// `local_speed_test`
struct LocalSpeedTest {
    std::string id;
    static constexpr auto fields() {
        return std::tuple{field("id", &LocalSpeedTest::id)};
    }
};

// ---- Search, Ask, branding, added folders and voices ----

// `search_query`
struct SearchQuery {
    std::string query;
    search::query::Filters filters;
    std::optional<uint64_t> limit;
    static constexpr auto fields() {
        return std::tuple{
            field("query", &SearchQuery::query),
            field("filters", &SearchQuery::filters, ArgType::Object, search::query::filters_from_json),
            field("limit", &SearchQuery::limit)
        };
    }
};
// `ask_recent_delete`
struct AskRecentDelete {
    std::string id;
    static constexpr auto fields() {
        return std::tuple{field("id", &AskRecentDelete::id)};
    }
};
// `ask_template_prompt`
struct AskTemplatePrompt {
    Json template_id;
    static constexpr auto fields() {
        return std::tuple{field("template", &AskTemplatePrompt::template_id, ArgType::Object)};
    }
};
// `search_ask`
struct SearchAsk {
    Json args;
    static constexpr auto fields() {
        return std::tuple{field("args", &SearchAsk::args, ArgType::Object)};
    }
};
// `brand_logo_set`
struct BrandLogoSet {
    std::string template_id;
    bool dark{};
    std::string path;
    static constexpr auto fields() {
        return std::tuple{
            field("template", &BrandLogoSet::template_id),
            field("dark", &BrandLogoSet::dark),
            field("path", &BrandLogoSet::path)
        };
    }
};
// `brand_logo_remove`
struct BrandLogoRemove {
    std::string template_id;
    bool dark{};
    static constexpr auto fields() {
        return std::tuple{field("template", &BrandLogoRemove::template_id), field("dark", &BrandLogoRemove::dark)};
    }
};
// `brand_logo_raster`
struct BrandLogoRaster {
    std::string template_id;
    bool dark{};
    Json png;
    static constexpr auto fields() {
        return std::tuple{
            field("template", &BrandLogoRaster::template_id),
            field("dark", &BrandLogoRaster::dark),
            field("png", &BrandLogoRaster::png, ArgType::Array)
        };
    }
};
// `brand_logos`
struct BrandLogos {
    std::string template_id;
    static constexpr auto fields() {
        return std::tuple{field("template", &BrandLogos::template_id)};
    }
};
// `brand_logo_pick`
struct BrandLogoPick {
    std::string template_id;
    bool dark{};
    static constexpr auto fields() {
        return std::tuple{field("template", &BrandLogoPick::template_id), field("dark", &BrandLogoPick::dark)};
    }
};
// `notes_branded`
struct NotesBranded {
    int64_t id{};
    Json opts;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesBranded::id), field("opts", &NotesBranded::opts, ArgType::Object)};
    }
};
// `notes_copy_email`
struct NotesCopyEmail {
    std::string html;
    std::string text;
    static constexpr auto fields() {
        return std::tuple{field("html", &NotesCopyEmail::html, kDocumentText),
                          field("text", &NotesCopyEmail::text, kDocumentText)};
    }
};
// `notes_open_mail`
struct NotesOpenMail {
    int64_t id{};
    std::string html;
    static constexpr auto fields() {
        return std::tuple{field("id", &NotesOpenMail::id), field("html", &NotesOpenMail::html, kDocumentText)};
    }
};
// `search_folders_add`
struct SearchFoldersAdd {
    Json paths;
    static constexpr auto fields() {
        return std::tuple{field("paths", &SearchFoldersAdd::paths, ArgType::Array)};
    }
};
// `ext_note_get`
struct ExtNoteGet {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &ExtNoteGet::id)};
    }
};
// `ext_note_audio`
struct ExtNoteAudio {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &ExtNoteAudio::id)};
    }
};
// `ext_note_reveal`
struct ExtNoteReveal {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &ExtNoteReveal::id)};
    }
};
// `ext_note_copy`
struct ExtNoteCopy {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &ExtNoteCopy::id)};
    }
};
// `search_folder_copy`
struct SearchFolderCopy {
    std::string root;
    std::optional<uint64_t> limit;
    static constexpr auto fields() {
        return std::tuple{field("root", &SearchFolderCopy::root), field("limit", &SearchFolderCopy::limit)};
    }
};
// `notes_resummary_estimate`
struct NotesResummaryEstimate {
    Json ids;
    static constexpr auto fields() {
        return std::tuple{field("ids", &NotesResummaryEstimate::ids, ArgType::Array)};
    }
};
// `notes_resummary`
struct NotesResummary {
    Json ids;
    std::string template_id;
    static constexpr auto fields() {
        return std::tuple{
            field("ids", &NotesResummary::ids, ArgType::Array),
            field("template", &NotesResummary::template_id)
        };
    }
};
// `connectors_set`
struct ConnectorsSet {
    bool on{};
    static constexpr auto fields() {
        return std::tuple{field("on", &ConnectorsSet::on)};
    }
};
// `voices_enable`
struct VoicesEnable {
    bool on{};
    static constexpr auto fields() {
        return std::tuple{field("on", &VoicesEnable::on)};
    }
};
// `voices_history`
struct VoicesHistory {
    int64_t id{};
    static constexpr auto fields() {
        return std::tuple{field("id", &VoicesHistory::id)};
    }
};
// `voices_rename`
struct VoicesRename {
    int64_t id{};
    std::string name;
    static constexpr auto fields() {
        return std::tuple{field("id", &VoicesRename::id), field("name", &VoicesRename::name)};
    }
};
// `voices_merge`
struct VoicesMerge {
    int64_t from{};
    int64_t into{};
    static constexpr auto fields() {
        return std::tuple{field("from", &VoicesMerge::from), field("into", &VoicesMerge::into)};
    }
};
// `voices_forget`
struct VoicesForget {
    Json ids;
    static constexpr auto fields() {
        return std::tuple{field("ids", &VoicesForget::ids, ArgType::Array)};
    }
};
// `voices_delete_all`
struct VoicesDeleteAll {
    std::string confirm;
    static constexpr auto fields() {
        return std::tuple{field("confirm", &VoicesDeleteAll::confirm)};
    }
};
// `voices_import`
struct VoicesImport {
    std::string path;
    Json names;
    static constexpr auto fields() {
        return std::tuple{field("path", &VoicesImport::path), field("names", &VoicesImport::names, ArgType::Array)};
    }
};

}  // namespace mondrel::commands::args
