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
  HANDLE echo = nullptr;
  if (!launch.output.empty()) {
    SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
    echo = CreateFileW(launch.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (echo == INVALID_HANDLE_VALUE) {
      result.failure = L"the launcher's output file cannot be made, error " +
                       std::to_wstring(GetLastError());
      return result;
    }
    start.output = echo;
  }
  fixture::LauncherJob run;
  Followed followed;
  followed.run = &run;
  {
    // Started and followed in one step: Ctrl-C ends the program at any
    // moment, and a launcher left suspended outside the job would never end.
    Locked locked;
    const DWORD error = g_stopped ? ERROR_CANCELLED : run.Start(start);
    if (echo != nullptr) CloseHandle(echo);
    if (error != 0) {
      result.start_error = g_stopped ? 0 : error;
      result.failure = g_stopped ? L"interrupted"
                                 : L"the launcher cannot be started, error " +
                                       std::to_wstring(error);
      return result;
    }
    result.launcher_elevated = ElevationOf(run.process());
    followed.launcher_created = CreationTime(run.process());
    g_running = &followed;
    run.Resume();
  }

  const DWORD start_time = GetTickCount();
  WindowWatch watch = {run.process_id(), &result};
  for (;;) {
    const bool launcher_ended = WaitForSingleObject(run.process(), 20) == WAIT_OBJECT_0;
    EnumWindows(WatchWindow, reinterpret_cast<LPARAM>(&watch));
    Locked locked;
    if (g_stopped) {
      result.failure = L"interrupted";
      break;
    }
    // After the launcher ended too, for a program it started just before.
    FollowChildren(&followed);
    if (launcher_ended && !run.Running() && ChildrenEnded(followed)) break;
    if (GetTickCount() - start_time > launch.limit_ms) {
      result.timed_out = true;
      WindowAnswer ask = {run.process_id(), false};
      EnumWindows(AskWindow, reinterpret_cast<LPARAM>(&ask));
      result.launcher_hung = ask.hung;
      OthersAnswer others = {run.process_id(), &result.hung_windows};
      EnumWindows(AskOtherWindow, reinterpret_cast<LPARAM>(&others));
      if (launch.desktop_handle != nullptr) {
        UnseenBox find = {run.process_id(), &result.unseen_box};
        EnumDesktopWindows(launch.desktop_handle, FindUnseenBox, reinterpret_cast<LPARAM>(&find));
      }
      EndFollowed(&followed);
      break;
    }
  }
  {
    Locked locked;
    g_running = nullptr;
  }
  result.exit_code = run.ExitCode();
  result.left_alone = followed.left_alone;
  for (HANDLE child : followed.children) CloseHandle(child);
  return result;
}

}  // namespace selftest
