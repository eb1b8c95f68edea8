// The calling thread: its name as the system shows it, and the signals it takes.
#pragma once

namespace zephrin::core::platform {

/// Names the calling thread for tools that list threads (ps, top, a debugger). The system takes at
/// most 15 bytes; a longer name leaves the thread's name as it was. On Linux the main thread's name
/// is the whole process's, so the main thread keeps the program's name.
void name_this_thread(const char* name);

/// Blocks every signal in the calling thread, so signals go to the program's other threads and none
/// interrupts a call made here.
void block_signals_in_this_thread();

}  // namespace zephrin::core::platform
