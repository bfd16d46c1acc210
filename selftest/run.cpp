#include "selftest/run.h"

#include "selftest/follow.h"
#include "selftest/interrupt.h"
#include "selftest/launcher_windows.h"
#include "selftest/machine.h"
#include "testkit/launcher_job.h"

namespace selftest {

LaunchResult RunLauncher(const Launch& launch) {
  LaunchResult result;
  fixture::JobLaunch start;
  start.program = launch.program;
  start.command_line = L"\"" + launch.program + L"\"";
  start.directory = launch.directory;
  start.environment = {{L"TMP", launch.temp}, {L"TEMP", launch.temp}};
  start.token = launch.token;
  start.desktop = launch.desktop;
  // The installer that an unelevated launcher has elevated is started by
  // Windows' elevation service, which may take it out of the job; it is
  // followed as the launcher's child all the same.
  start.breakaway_ok = launch.token != nullptr;
  // The launcher's echo of its log goes to a file, not into this program's
  // output.
  FileHandle echo;
  if (!launch.output.empty()) {
    SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
    echo.Reset(CreateFileW(launch.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (echo.empty()) {
      result.failure = L"the launcher's output file cannot be made, error " +
                       std::to_wstring(GetLastError());
      return result;
    }
    start.output = echo.get();
  }
  fixture::LauncherJob run;
  Followed followed;
  followed.run = &run;
  {
    // Started and followed in one step: Ctrl-C ends the program at any
    // moment, and a launcher left suspended outside the job would never end.
    Locked locked;
    const bool stopped = StoppedWhileLocked();
    const DWORD error = stopped ? ERROR_CANCELLED : run.Start(start);
    echo.Close();
    if (error != 0) {
      result.start_error = stopped ? 0 : error;
      result.failure = stopped ? L"interrupted"
                                 : L"the launcher cannot be started, error " +
                                       std::to_wstring(error);
      return result;
    }
    result.launcher_elevated = ElevationOf(run.process());
    followed.launcher_created = CreationTime(run.process());
    SetRunning(&followed);
    run.Resume();
  }

  const DWORD start_time = GetTickCount();
  for (;;) {
    const bool launcher_ended = WaitForSingleObject(run.process(), 20) == WAIT_OBJECT_0;
    WatchLauncherWindows(run.process_id(), &result);
    Locked locked;
    if (StoppedWhileLocked()) {
      result.failure = L"interrupted";
      break;
    }
    // After the launcher ended too, for a program it started just before.
    FollowChildren(&followed);
    if (launcher_ended && !run.Running() && ChildrenEnded(followed)) break;
    if (GetTickCount() - start_time > launch.limit_ms) {
      result.timed_out = true;
      result.launcher_hung = LauncherWindowHangs(run.process_id());
      result.hung_windows = HungWindowsOfOthers(run.process_id());
      if (launch.desktop_handle != nullptr) {
        result.unseen_box = BoxOn(launch.desktop_handle, run.process_id());
      }
      EndFollowed(&followed);
      break;
    }
  }
  {
    Locked locked;
    SetRunning(nullptr);
  }
  result.exit_code = run.ExitCode();
  result.left_alone = followed.left_alone;
  return result;
}

}  // namespace selftest
