// The application shell: a standard single-window Windows program whose
// window is never shown. All the work is InitInstance's.
#include <windows.h>

#include "app/resource.h"
#include "app/launcher_main.h"
#include "launch/launch.h"
#include "platform/win32_platform.h"

namespace {

// Set once the message loop runs, after the launch sequence: only through
// that loop do the menu's and the accelerators' commands reach the window.
// While the sequence runs, the thread handles messages only inside waits and
// modal loops (the shell's error box), where any command, posted or sent,
// comes from another program.
bool g_message_loop_running = false;

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // The menu and its accelerators belong to this window alone. A command
      // from another thread or program (while the launcher waits for the
      // installer, or posted into the shell's error box's loop) opens no
      // dialog and ends nothing: a dialog's own loop would hold up the run,
      // where no one may be there to close it.
      if (!g_message_loop_running || InSendMessage()) {
        return DefWindowProcW(window, message, wparam, lparam);
      }
      switch (LOWORD(wparam)) {
        case IDM_ABOUT:
          DialogBoxParamW(static_cast<HINSTANCE>(g_instance), MAKEINTRESOURCEW(IDD_ABOUTBOX),
                          window, AboutDialogProc, 0);
          return 0;
        case IDM_EXIT:
          DestroyWindow(window);
          return 0;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:
      // Only the launch sequence ends the window (DefWindowProcW would
      // destroy it, and turns SC_CLOSE into this message).
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Completes the Win32 platform with what belongs to this program's window.
class LauncherPlatform : public platform::Win32Platform {
 public:
  void RegisterMainWindowClass(platform::Handle instance, const wchar_t* class_name) override {
    HINSTANCE module = static_cast<HINSTANCE>(instance);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = MainWindowProc;
    window_class.hInstance = module;
    window_class.hIcon = LoadIconW(module, MAKEINTRESOURCEW(IDI_LAUNCHET));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszMenuName = MAKEINTRESOURCEW(IDC_LAUNCHET);
    window_class.lpszClassName = class_name;
    window_class.hIconSm = LoadIconW(module, MAKEINTRESOURCEW(IDI_LAUNCHET));
    RegisterClassExW(&window_class);
  }

  int RunMessageLoop(platform::Handle instance) override {
    HACCEL accelerators =
        LoadAcceleratorsW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(IDC_LAUNCHET));
    g_message_loop_running = true;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0)) {
      if (!TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    return static_cast<int>(message.wParam);
  }
};

}  // namespace

// The command line is ignored: the launcher takes no arguments.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  LauncherPlatform system;
  return LauncherMain(system, instance);
}
