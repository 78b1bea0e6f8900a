// The back-end client: one wrapper per command, named after the command in lower camel case,
// each turning its positional parameters into the command's argument keys; and the text
// formatters several windows share.
import { invoke } from './ipc.js';

// Commands and their argument keys, in the client's order. A key written "name=value" is sent
// with that JSON value when the parameter is not given.
const COMMANDS = `
app_info
get_settings
save_settings settings
reset_install_id
update_status
check_updates
install_update
open_logs_folder
history_list query limit offset
history_stats
history_delete id
history_clear
history_copy id
history_reinsert id
history_audio id
history_reveal id
history_retry id
providers
llm_providers
llm_choices
llm_models
llm_models_refresh force
usage_report month=""
usage_reset_prices
notes_mic_apps
home_stats
home_reset_counts
provider_health
model_chips
set_model_chip kind value
account_export
account_import
key_status
set_key provider key
set_header provider value
test_provider provider draft=null
test_llm provider draft=null
recordings_stats
recordings_folder
recordings_open
recordings_pick_folder
recordings_change folder mode
mic_muted
registration
list_inputs
mic_monitor on
mic_level
dictionary_import_file
dictionary_export_file
dictionary_import text
dictionary_export
hide_main
suspend_keys on
validate_shortcut text
third_party_notices
finish_onboarding
setup_step step
setup_skip
setup_restart
dictation_cancel
diagnostics
license_text
open_url url
notes_list query source
notes_get id
notes_record
notes_stop
notes_discard
notes_pause on
notes_keep
notes_next
notes_back newMeeting
notes_snip
notes_undo_image
notes_add_typed text
notes_set_sources mic system
notes_bar
notes_bar_drag
notes_bar_collapse on
notes_open id
notes_outputs
notes_rename id title
notes_series id
notes_tidy_preview
notes_tidy_apply ids
notes_speaker id key name
notes_merge_speakers id from into
notes_this_is_me id key
notes_add_tag id tag
notes_remove_tag id tag
notes_dismiss_tag id
notes_tags
notes_retag from to
notes_image_add id bytes offsetMs source
notes_image_caption id file caption
notes_image_delete id file
notes_image_bytes id file
notes_image_reveal id file
notes_audio id
notes_reveal id
notes_open_audio id
notes_delete id
notes_regen_transcript id engine model diarize
notes_regen_summary id template llm model
notes_ask id question llm model
notes_copy_summary id
notes_folder
notes_pick_folder
notes_open_folder
notes_audio_stats
notes_engines
notes_export_preview id what format opts
notes_export id what format opts html
notes_reveal_file path
notes_branded id opts
notes_copy_email html text
notes_open_mail id html
brand_logo_pick template dark
brand_logo_remove template dark
brand_logo_raster template dark png
brand_logos template
templates_library
template_prompt template note
webhooks_status
webhook_save webhook url secret headerValue
webhook_delete id
webhook_test webhook url secret headerValue
webhook_log id
webhook_resend note webhook event
notes_send_webhook id webhook
notes_deliveries id
notes_edit_line id index text
notes_revert_line id index
notes_replace_all id from to inSummary
notes_reassign id index key newName following
notes_undo id
notes_leave_out id
notes_include_again id
notes_keep_summary id
notes_exclusion_notice_read id
notes_people
dictionary_add heard write
local_models fresh=false
local_download id
local_download_gpu id
gpu_set_enabled enabled
gpu_set_card luid name
gpu_download_runtime
gpu_delete_runtime
local_cancel id
local_delete id
local_use id purpose
local_speed_test id
open_models_folder
model_licenses
search_query query filters limit=null
search_ask args
ask_recent
ask_recent_delete id
ask_recent_clear
ask_templates_defaults
ask_template_prompt template
search_folders
search_folders_add paths
search_folders_remove path
search_folders_hint_done
search_folders_pick
search_folders_rescan
ext_note_get id
ext_note_audio id
ext_note_reveal id
ext_note_copy id
search_folder_copy_preview root
search_folder_copy root limit=null
notes_resummary_estimate ids
notes_resummary ids template
search_info
connectors_status
connectors_set on
connectors_claude_preview
connectors_claude_apply
voices_status
voices_check
voices_enable on
voices_download
voices_history id
voices_rename id name
voices_merge from into
voices_forget ids
voices_delete_all confirm
voices_import_pick
voices_import path names
`
  .trim()
  .split('\n')
  .map((line) => {
    const [command, ...params] = line.trim().split(/\s+/);
    return {
      command,
      params: params.map((p) => {
        const eq = p.indexOf('=');
        return eq < 0 ? { key: p, hasFallback: false } : { key: p.slice(0, eq), hasFallback: true, fallback: JSON.parse(p.slice(eq + 1)) };
      }),
    };
  });

// "history_list" -> "historyList"
export function wrapperName(command) {
  return command.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
}

// Every command the client calls, for the check against the back end's command table.
export const commandNames = COMMANDS.map((c) => c.command);

function makeWrapper({ command, params }) {
  if (params.length === 0) return () => invoke(command);
  return (...values) => {
    const args = {};
    params.forEach(({ key, hasFallback, fallback }, i) => {
      const v = values[i];
      args[key] = v === undefined && hasFallback ? fallback : v;
    });
    return invoke(command, args);
  };
}

const api = {};
for (const c of COMMANDS) api[wrapperName(c.command)] = makeWrapper(c);

// The wrappers whose arguments are not one key per parameter.

// The export always sends `to` as null: the back end asks for the destination itself.
api.notesExport = (id, what, format, opts, html) => invoke('notes_export', { id, what, format, opts, html, to: null });

// The options object (speaker key, line index, following) overrides the nulls.
api.notesLeaveOut = (id, opts) =>
  invoke('notes_leave_out', { id, speaker: null, index: null, following: null, ...(opts ?? {}) });
api.notesIncludeAgain = (id, opts) =>
  invoke('notes_include_again', { id, speaker: null, index: null, ...(opts ?? {}) });

// The one nested wrapper: the request goes as `args`, with the back end's field names.
api.searchAsk = (req = {}) =>
  invoke('search_ask', {
    args: {
      question: req.question,
      filters: req.filters,
      llm: req.llm ?? null,
      model: req.model ?? null,
      deep: req.deep ?? false,
      template: req.template ?? null,
      skip: req.skip ?? [],
      pick: req.pick ?? [],
      follow_up: req.followUp ?? null,
    },
  });

export { api };

// ---- formatters ----

const pad2 = (n) => String(n).padStart(2, '0');

function clockOfSeconds(total) {
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`;
}

// A running clock, seconds floored: 00:59, 05:07, 1:00:00.
export function formatClock(ms) {
  return clockOfSeconds(Math.max(0, Math.floor((Number(ms) || 0) / 1000)));
}

// A duration, seconds rounded half up: 0:05, 12:30, 1:00:00.
export function formatDuration(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000 + 0.5));
  if (total >= 3600) return clockOfSeconds(total);
  return `${Math.floor(total / 60)}:${pad2(total % 60)}`;
}

// "", "A", "A & B", "A, B & 2 more".
export function joinNames(names) {
  const list = names ?? [];
  if (list.length === 0) return '';
  if (list.length === 1) return list[0];
  if (list.length === 2) return `${list[0]} & ${list[1]}`;
  return `${list[0]}, ${list[1]} & ${list.length - 2} more`;
}

// A note speaker's shown name.
export function speakerName(speaker) {
  const name = String(speaker?.name ?? '').trim();
  return name !== '' ? name : `Speaker ${speaker?.number}`;
}

// "1.23 s", or "" for none.
export function formatSeconds(ms) {
  if (ms === null || ms === undefined) return '';
  return `${(ms / 1000).toFixed(2)} s`;
}

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

// "1 KB", "1.0 MB", "1.0 GB".
export function formatBytes(n) {
  const bytes = Number(n) || 0;
  if (bytes < MIB) return `${Math.max(0, Math.floor(bytes / 1024 + 0.5))} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(1)} GB`;
}

// Shortens a long text in its middle to exactly `max` UTF-16 code units.
export function middleEllipsis(text, max = 56) {
  const s = String(text ?? '');
  if (s.length <= max) return s;
  const head = Math.ceil((max - 1) * 0.45);
  const tail = max - 1 - head;
  return s.slice(0, head) + '…' + (tail > 0 ? s.slice(s.length - tail) : '');
}

// The topic shown after a title chosen by the app or the user, or "".
export function titleTopic(note) {
  const source = note?.title_source;
  const topic = note?.topic ?? '';
  if ((source === 'app' || source === 'user') && topic !== '' && topic !== note?.title) return topic;
  return '';
}
