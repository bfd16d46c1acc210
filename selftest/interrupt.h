// The Ctrl-C state: from the console control handler's StopStarting on, no
// run starts and the product key is not written again; the run in progress
// is the one EndRunning ends.
#pragma once

#include "selftest/follow.h"

namespace selftest {

// For Ctrl-C and the console's closing: from now on no run starts and the
// product key is not written again (SetProductKey). Quick, so that the key
// can be removed before the run is ended.
void StopStarting();
// Then: ends whatever a run still has running and waits for it, which may
// take 5 s for the job and 5 s for each program outside it.
void EndRunning();
bool Stopped();

// Held while the product key is written and while a run starts or ends:
// the console control handler runs on a thread of its own.
struct Locked {
  Locked();
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// With Locked held: whether StopStarting was called.
bool StoppedWhileLocked();

// With Locked held: the run in progress, which EndRunning ends; none:
// null.
void SetRunning(Followed* run);

}  // namespace selftest
