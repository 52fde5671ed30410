// Between the ending actions' one list (EndingSignals.cpp) and each system's handler
// (EndingSignalsPosix.cpp, EndingSignalsWindows.cpp); not for other callers.
#pragma once

namespace lockcore::ending {

// Runs every registered action; safe to call from a signal handler.
void RunActions();
// Installs the system's handler; called once, with the first action.
void InstallHandler();

}  // namespace lockcore::ending
