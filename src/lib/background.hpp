#pragma once
// The long-lived background loops of the desktop program: the clean-up of saved audio (a minute
// after start, then daily) and the recording indicator's ticker; and the body of the thread
// that types a past dictation again.
#include <atomic>
#include <cstddef>
#include <stop_token>
#include <string>

#include "core/clock.hpp"
#include "lib/settings_effects.hpp"
#include "ports/ports.hpp"

namespace mondrel::lib {

inline constexpr const char* kCleanupThread = "mondrel-recordings-cleanup";

// The blink flag of the recording indicator, shared with the tray refresh. Starts cleared.
std::atomic<bool>& blink_flag();

// Waits 60 s, cleans the dictation recordings and (when the notes engine is up) the notes'
// audio, waits 86,340 s and starts over. Runs until `stop`; `passes` > 0 stops after that many (tests).
void cleanup_thread(const ports::Ports& ports, Clock& clock, size_t passes = 0, std::stop_token stop = {});

// Once a second reads the meeting recording state: a change clears the blink flag and refreshes
// the tray; while recording the indicator of "main" and "live" alternates (phase 0/1), while
// paused it shows phase 2. Runs until `stop`; `ticks` > 0 stops after that many (tests).
void title_ticker(const ports::Ports& ports, Clock& clock, size_t ticks = 0, std::stop_token stop = {});

// Waits 250 ms (the window hides meanwhile), then inserts the text as a finished dictation.
void reinsert(const ports::Ports& ports, Clock& clock, const std::string& text, const settings::Settings& snapshot);

}  // namespace mondrel::lib
