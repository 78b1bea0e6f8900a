#include "insert/text.hpp"

#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"
#include "insert/target.hpp"

namespace mondrel::insert {

using platform::SynthKey;

const char* via_name(InsertVia via) {
    switch (via) {
        case InsertVia::Paste: return "paste";
        case InsertVia::Type: return "type";
        case InsertVia::Copied: return "copied";
    }
    return "copied";
}

platform::KeyInjector* system_keys() {
    static std::unique_ptr<platform::KeyInjector> keys;
    static std::once_flag once;
    std::call_once(once, [] { keys = platform::make_x11_key_injector(); });
    return keys.get();
}

namespace {

bool send_batch(platform::KeyInjector* keys, Clock& clock, std::vector<SynthKey>& batch) {
    bool ok = keys && keys->send(batch) == batch.size();
    clock.sleep_for(kTypingPause);
    batch.clear();
    return ok;
}

}  // namespace

bool type_text(platform::KeyInjector* keys, Clock& clock, std::string_view text) {
    std::u32string chars = text::decode(text);
    std::vector<SynthKey> batch;
    bool all = true;
    for (size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;  // CR LF → LF
        if (c == U'\n') {
            batch.push_back({SynthKey::Key::Return, 0, false});
            batch.push_back({SynthKey::Key::Return, 0, true});
        } else {
            batch.push_back({SynthKey::Key::Unicode, static_cast<uint32_t>(c), false});
            batch.push_back({SynthKey::Key::Unicode, static_cast<uint32_t>(c), true});
        }
        if (batch.size() >= kTypingBatch) all = send_batch(keys, clock, batch) && all;
    }
    if (!batch.empty()) all = send_batch(keys, clock, batch) && all;
    return all;
}

void wait_for_modifiers(platform::KeyInjector* keys, Clock& clock) {
    if (!keys) return;
    const auto start = clock.now();
    while (keys->modifiers_down()) {
        if (clock.now() - start >= kModifierWait) {
            log::info(kLogTarget, "modifiers still held after 500 ms; inserting anyway");
            return;
        }
        clock.sleep_for(kModifierPoll);
    }
}

InsertOutcome insert_text(InsertContext& ctx, const settings::Dictation& dictation, bool own, bool admin,
                          const std::string& text, std::optional<clipboard::ClipboardSnapshot> given) {
    // Without a clipboard worker nothing can be copied: that is reported as a busy clipboard.
    auto copy_with = [&](const char* notice) {
        if (!ctx.clipboard) return InsertOutcome{InsertVia::Copied, std::string(kNoticeClipboardBusy)};
        clipboard::set_text(*ctx.clipboard, text, false);
        return InsertOutcome{InsertVia::Copied, std::string(notice)};
    };
    auto type_instead = [&](const char* why) {
        log::warn(kLogTarget, why);
        if (type_text(ctx.keys, ctx.clock, text)) return InsertOutcome{InsertVia::Type, std::nullopt};
        return InsertOutcome{InsertVia::Copied, std::string(kNoticeClipboardBusy)};
    };
    if (own) return copy_with(kNoticeOwn);
    if (admin) return copy_with(kNoticeAdmin);
    wait_for_modifiers(ctx.keys, ctx.clock);

    if (dictation.insert_method == settings::InsertMethod::Type) {
        if (type_text(ctx.keys, ctx.clock, text)) return {InsertVia::Type, std::nullopt};
        return copy_with(kNoticeTypingBlocked);
    }

    // Paste.
    if (!ctx.clipboard) return type_instead("clipboard unavailable; typing instead");
    clipboard::ClipboardWorker& worker = *ctx.clipboard;
    std::optional<clipboard::ClipboardSnapshot> snap;
    if (dictation.restore_clipboard) {
        // The early snapshot stands while the clipboard hasn't changed since: only its change
        // count is asked, so the paste doesn't wait for the owner to hand over its content again.
        // Otherwise (none, or the user copied something during the recording) the newer content
        // is read now.
        if (given && clipboard::sequence(worker) == given->sequence) {
            snap = std::move(given);
        } else {
            snap = clipboard::snapshot(worker);
        }
        // A clipboard that couldn't be saved is not pasted over: it could never come back.
        if (!snap) return type_instead("clipboard couldn't be saved; typing instead");
    }
    auto set = clipboard::set_text(worker, text, true);
    if (!set.ok) return type_instead("clipboard unavailable; typing instead");
    std::vector<SynthKey> keys;
    if (dictation.paste_keys == settings::PasteKeys::ShiftInsert) {
        keys = {{SynthKey::Key::Shift, 0, false},
                {SynthKey::Key::Insert, 0, false},
                {SynthKey::Key::Insert, 0, true},
                {SynthKey::Key::Shift, 0, true}};
    } else {
        keys = {{SynthKey::Key::Control, 0, false},
                {SynthKey::Key::V, 0, false},
                {SynthKey::Key::V, 0, true},
                {SynthKey::Key::Control, 0, true}};
    }
    size_t accepted = ctx.keys ? ctx.keys->send(keys) : 0;
    if (accepted != keys.size()) return {InsertVia::Copied, std::string(kNoticePasteBlocked)};
    if (snap) {
        clipboard::restore_later(worker, std::move(snap->entries),
                                 std::chrono::milliseconds(dictation.restore_delay_ms), set.sequence);
    }
    return {InsertVia::Paste, std::nullopt};
}

}  // namespace mondrel::insert

namespace mondrel::dictation {

std::string add_trailing_space(std::string text, bool on) {
    if (!on || text.empty()) return text;
    std::u32string chars = text::decode(text);
    if (!chars.empty() && text::is_unicode_space(chars.back())) return text;
    text.push_back(' ');
    return text;
}

}  // namespace mondrel::dictation
