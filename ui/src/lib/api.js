// The back-end client: one wrapper per command, named after the command in lower camel case,
// each turning its positional parameters into the command's argument keys; the recording's
// sources as the live window and the recording bar offer them; and the text formatters several
// windows share.
import { COMMAND_LIST } from './commands.js';
import { invoke } from './ipc.js';

// The sentence of a failed command, passed on here so that a window which loads only this client
// (the recording bar) takes it from the client's script rather than from one of its own.
export { errorText } from './error-text.js';

// The commands the client calls, in its order. A wrapper's positional parameters are the
// command's argument keys as the back end's table declares them (commands.js, printed by the
// build), in their declared order. "key=value" after a name gives that key a JSON value sent when
// its parameter is not given.
const COMMANDS = `
app_info
get_settings
save_settings
reset_install_id
update_status
check_updates
install_update
open_logs_folder
history_list
history_stats
history_delete
history_clear
history_copy
history_reinsert
history_audio
history_reveal
history_retry
providers
llm_providers
llm_choices
llm_models
llm_models_refresh
usage_report month=""
usage_reset_prices
notes_mic_apps
home_stats
home_reset_counts
provider_health
model_chips
set_model_chip
account_export
account_import
key_status
set_key
set_header
test_provider draft=null
test_llm draft=null
recordings_stats
recordings_folder
recordings_open
recordings_pick_folder
recordings_change
mic_muted
registration
list_inputs
mic_monitor
mic_level
dictionary_import_file
dictionary_export_file
dictionary_import
dictionary_export
hide_main
suspend_keys
validate_shortcut
third_party_notices
finish_onboarding
setup_step
setup_skip
setup_restart
dictation_cancel
diagnostics
license_text
open_url
notes_list
notes_get
notes_record
notes_stop
notes_discard
notes_pause
notes_keep
notes_next
notes_back
notes_snip
notes_undo_image
notes_add_typed
notes_set_sources
notes_bar
notes_bar_drag
notes_bar_collapse
notes_bar_resize
notes_bar_move_to
notes_bar_test
notes_open
notes_outputs
notes_rename
notes_series
notes_tidy_preview
notes_tidy_apply
notes_speaker
notes_merge_speakers
notes_this_is_me
notes_add_tag
notes_remove_tag
notes_dismiss_tag
notes_tags
notes_retag
notes_image_add
notes_image_caption
notes_image_delete
notes_image_bytes
notes_image_reveal
notes_audio
notes_reveal
notes_open_audio
notes_delete
notes_regen_transcript
notes_regen_summary
notes_ask
notes_copy_summary
notes_folder
notes_pick_folder
notes_open_folder
notes_audio_stats
notes_engines
notes_export_preview
notes_export
notes_reveal_file
notes_branded
notes_copy_email
notes_open_mail
brand_logo_pick
brand_logo_set
brand_logo_remove
brand_logo_raster
brand_logos
templates_library
template_prompt
webhooks_status
webhook_save
webhook_delete
webhook_test
webhook_log
webhook_resend
notes_send_webhook
notes_deliveries
notes_edit_line
notes_revert_line
notes_replace_all
notes_reassign
notes_undo
notes_leave_out
notes_include_again
notes_keep_summary
notes_exclusion_notice_read
notes_people
live_state
live_people
live_lock
live_name
live_merge
live_fix
live_undo
live_marker
live_ask
live_show
live_toggle
live_dock
live_docked
live_pin
dictionary_add
local_models fresh=false
local_download
local_download_gpu
gpu_set_enabled
gpu_set_card
gpu_download_runtime
gpu_delete_runtime
local_cancel
local_delete
local_use
local_speed_test
open_models_folder
model_licenses
search_query limit=null
search_ask
ask_recent
ask_recent_delete
ask_recent_clear
ask_templates_defaults
ask_template_prompt
search_folders
search_folders_add
search_folders_remove
search_folders_hint_done
search_folders_pick
search_folders_rescan
ext_note_get
ext_note_audio
ext_note_reveal
ext_note_copy
search_folder_copy_preview
search_folder_copy limit=null
notes_resummary_estimate
notes_resummary
search_info
connectors_status
connectors_set
connectors_claude_preview
connectors_claude_apply
voices_status
voices_check
voices_enable
voices_download
voices_history
voices_rename
voices_merge
voices_forget
voices_delete_all
voices_import_pick
voices_import
pill_resize
pill_action
`
  .trim()
  .split('\n')
  .map((line) => {
    const [command, ...defaults] = line.trim().split(/\s+/);
    const fallbacks = new Map(
      defaults.map((d) => {
        const eq = d.indexOf('=');
        return [d.slice(0, eq), JSON.parse(d.slice(eq + 1))];
      }),
    );
    const declared = COMMAND_LIST[command] ?? [];
    return {
      command,
      params: declared.map(([key]) => ({ key, hasFallback: fallbacks.has(key), fallback: fallbacks.get(key) })),
      defaults: [...fallbacks.keys()],
    };
  });

// "history_list" -> "historyList"
export function wrapperName(command) {
  return command.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
}

// Every command the client calls, for the check against the back end's command table.
export const commandNames = COMMANDS.map((c) => c.command);
// Each command with the keys given a value of the client's own, for the same check.
export const clientDefaults = COMMANDS.map(({ command, defaults }) => ({ command, defaults }));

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
api.notesLeaveOut = (id, opts) => invoke('notes_leave_out', { id, speaker: null, index: null, following: null, ...(opts ?? {}) });
api.notesIncludeAgain = (id, opts) => invoke('notes_include_again', { id, speaker: null, index: null, ...(opts ?? {}) });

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

// ---- the recording's sources ----
// Kept here, in the client both recording windows already load, so the recording bar loads no
// module of its own for them.

/** @typedef {'mic' | 'system'} Source */
/** @typedef {{default_name: string | null, devices: {id: string, name: string}[]}} DeviceList */
/**
 * The microphones and the computer-audio outputs (null until read), the choice for each
 * ("default", "off" or a device id) and the reads under way.
 * @typedef {{inputs: DeviceList | null, outputs: DeviceList | null, chosen: Record<Source, string>, reading: Record<Source, boolean>}} RecordingSources
 */

// A window's sources before anything is read; the window keeps them in a `$state`, so the
// functions below change what it shows.
/** @returns {RecordingSources} */
export const recordingSources = () => ({ inputs: null, outputs: null, chosen: { mic: 'default', system: 'default' }, reading: { mic: false, system: false } });

/**
 * @param {RecordingSources} sources
 * @param {Source} which
 */
export const sourceDevices = (sources, which) => (which === 'mic' ? sources.inputs : sources.outputs);

// Reads a source's devices once; a failed read leaves the list empty, to be read again next time.
/**
 * @param {RecordingSources} sources
 * @param {Source} which
 */
export async function loadSourceDevices(sources, which) {
  if (sourceDevices(sources, which) !== null || sources.reading[which]) return;
  sources.reading[which] = true;
  try {
    const list = which === 'mic' ? await api.listInputs() : await api.notesOutputs();
    const value = { default_name: list?.default_name ?? null, devices: Array.isArray(list?.devices) ? list.devices : [] };
    if (which === 'mic') sources.inputs = value;
    else sources.outputs = value;
  } catch {
    // Left empty; asked for again next time.
  } finally {
    sources.reading[which] = false;
  }
}

// The chosen device's name: "Off", the default device's name, or the device's own.
/**
 * @param {RecordingSources} sources
 * @param {Source} which
 */
export function sourceLabel(sources, which) {
  const choice = sources.chosen[which];
  if (choice === 'off') return 'Off';
  const list = sourceDevices(sources, which);
  if (choice === 'default') return list?.default_name || 'System default';
  return list?.devices.find((d) => d.id === choice)?.name ?? choice;
}

// A choice shows at once and goes to the back end. A refusal there puts the source's previous
// choice back, as the recording goes on with the sources it had, and rejects with the back end's
// sentence for the window to say.
/**
 * @param {RecordingSources} sources
 * @param {Source} which
 * @param {string} value
 * @returns {Promise<void>}
 */
export function chooseSource(sources, which, value) {
  const before = sources.chosen[which];
  sources.chosen = { ...sources.chosen, [which]: value };
  return api.notesSetSources(sources.chosen.mic, sources.chosen.system).then(
    () => {},
    (e) => {
      // Unless another choice of this source came since.
      if (sources.chosen[which] === value) sources.chosen = { ...sources.chosen, [which]: before };
      throw e;
    },
  );
}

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
