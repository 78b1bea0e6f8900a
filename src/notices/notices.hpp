#pragma once
// Start-up notices: short texts queued by any part of the program while it starts (a replaced
// settings file, a rebuilt database, ...), shown one after another in the pill once setup is done.
#include <functional>
#include <string>
#include <stop_token>
#include <vector>

#include "core/lock.hpp"

namespace mondrel {
class Clock;
}

namespace mondrel::lib {

// The list of one run. The App owns it; a test builds its own (empty). The functions below reach
// the installed one (core/installed.hpp).
struct NoticeList {
    PoisonMutex<std::vector<std::string>> texts{"notices"};
};

// Appends a copy of the text. Any thread, any time; never fails (a poisoned list drops it).
void queue_notice(std::string text);

// Shows one notice in the pill; empty when there is no pill window.
using NoticeShower = std::function<void(const std::string&)>;

// Sleeps 3 s, takes the whole list, then logs and shows each text, 3 s apart; a stop ends the
// waits (the texts left are logged, not shown).
void show_startup_notices(const NoticeShower& show, Clock& clock, std::stop_token stop = {});

}  // namespace mondrel::lib
