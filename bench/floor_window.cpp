// The floor of a program of the launcher's shape: it registers the same
// window class, creates and destroys the same hidden window and runs the
// same message loop, and does nothing else. Built with the launcher's own
// resource script (icon, menu, accelerators, manifest), so that the class and
// the window load what the launcher's load.
//
// BENCH_LAUNCHER_IMPORTS adds the launcher's shell and COM imports behind a
// branch that is never taken: the same program, paying only for loading
// shell32 and ole32 at start-up.
#include <windows.h>

#ifdef BENCH_LAUNCHER_IMPORTS
#include <objbase.h>
#include <shellapi.h>
#endif

#include "app/resource.h"

namespace {

LRESULT CALLBACK FloorWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  wchar_t title[100] = {};
  wchar_t class_name[100] = {};
  LoadStringW(instance, IDS_APP_TITLE, title, 100);
  LoadStringW(instance, IDS_WINDOW_CLASS, class_name, 100);

  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = FloorWindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_LAUNCHET));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszMenuName = MAKEINTRESOURCEW(IDC_LAUNCHET);
  window_class.lpszClassName = class_name;
  window_class.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_LAUNCHET));
  RegisterClassExW(&window_class);

  HWND window = CreateWindowExW(0, class_name, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 0;
  DestroyWindow(window);

#ifdef BENCH_LAUNCHER_IMPORTS
  // Never true: the benchmark passes no arguments.
  if (command_line[0] == L'\x01') {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    ShellExecuteExW(&info);
    CoUninitialize();
  }
#else
  (void)command_line;
#endif

  HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_LAUNCHET));
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    if (!TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return static_cast<int>(message.wParam);
}
