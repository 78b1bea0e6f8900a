#include "lib/app.hpp"

namespace mondrel::lib {

App::App() : App(Options{}) {}

App::App(Options o)
    : keys_(o.secrets),
      health_(o.clock),
      offline_(o.clock),
      audio_(std::move(o.audio)),
      tones_(std::move(o.tones)),
      index_(std::move(o.search)) {}

}  // namespace mondrel::lib
