#include "lib/app.hpp"

#include "dictation/keys.hpp"

namespace mondrel::lib {

App::App() : App(Options{}) {}

App::App(Options o)
    : keys_(o.secrets),
      health_(o.clock),
      offline_(o.clock),
      audio_(std::move(o.audio)),
      tones_(std::move(o.tones)),
      index_(std::move(o.search)),
      dictation_marks_(notes::capture::DictationMarks{dictation::dictating, dictation::last_dictation_end}) {}

}  // namespace mondrel::lib
