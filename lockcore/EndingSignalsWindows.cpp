// The ending actions' handler on Windows: the console's control events (Ctrl-C, Ctrl-Break, the
// window closed, logoff, shutdown) take the place of the signals. The handler runs on a thread of
// its own while the program goes on; after the actions it hands the event on, and the system's
// default handler ends the process.
#include <windows.h>

#include "lockcore/EndingActions.h"

namespace lockcore {
namespace {

BOOL WINAPI OnControlEvent(DWORD /*event*/) {
  ending::RunActions();
  return FALSE;  // the next handler: the default one ends the process
}

}  // namespace

void ending::InstallHandler() { SetConsoleCtrlHandler(OnControlEvent, TRUE); }

}  // namespace lockcore
