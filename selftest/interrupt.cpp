#include "selftest/interrupt.h"

namespace selftest {
namespace {

// Guards the run in progress and the product key: a console control handler
// runs on a thread of its own, while the main thread may be about to write
// the key or start a run.
CRITICAL_SECTION* Lock() {
  static CRITICAL_SECTION lock;
  static bool ready = (InitializeCriticalSection(&lock), true);
  (void)ready;
  return &lock;
}

bool g_stopped = false;
Followed* g_running = nullptr;  // under Lock()

}  // namespace

Locked::Locked() { EnterCriticalSection(Lock()); }
Locked::~Locked() { LeaveCriticalSection(Lock()); }

bool StoppedWhileLocked() { return g_stopped; }

void SetRunning(Followed* run) { g_running = run; }

void StopStarting() {
  Locked locked;
  g_stopped = true;
}

void EndRunning() {
  Locked locked;
  if (g_running != nullptr) EndFollowed(g_running);
}

bool Stopped() {
  Locked locked;
  return g_stopped;
}

}  // namespace selftest
