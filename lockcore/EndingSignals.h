// The one handler for the signals that end a process (SIGINT, SIGTERM, SIGHUP; on Windows the
// console's Ctrl-C, Ctrl-Break and close events): it runs the actions registered here, then lets
// the process end as the signal says. Temporary files are removed this way, and the command
// line's password prompt gives the terminal its echo back.
#pragma once

namespace lockcore {

// Registers `action`, run (in registration order) from the signal handler: it must be
// async-signal-safe, and do nothing when it has nothing to do, for it stays registered. The
// handler is installed with the first action. A signal the process ignores stays ignored; one
// the program handled itself before (the window quits through its main loop) still goes to its
// own handler, and the actions are not run: that program ends its work in its own time.
// At most a handful of actions; throws std::length_error past that.
void AddEndingAction(void (*action)());

}  // namespace lockcore
