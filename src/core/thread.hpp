#pragma once
// Named threads. Linux keeps at most 15 bytes of a thread name; the full name goes to the log.
#include <functional>
#include <string>
#include <thread>

namespace mondrel {

// Starts a thread with the given name; logs the full name at debug level.
std::thread spawn_named(const std::string& name, std::function<void()> body);
// Names the calling thread (cut to 15 bytes for the kernel).
void set_thread_name(const std::string& name);
// The calling thread's name as given to spawn_named/set_thread_name ("" when unnamed).
const std::string& current_thread_name();

}  // namespace mondrel
