// The application shell: a standard single-window Windows program whose
// window is never shown. All the work is InitInstance's.
#include <windows.h>

#include "app/resource.h"
#include "launch/launch.h"
#include "platform/win32_platform.h"

namespace {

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
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = MainWindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_LAUNCHET));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszMenuName = MAKEINTRESOURCEW(IDC_LAUNCHET);
  window_class.lpszClassName = g_window_class;
  window_class.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_LAUNCHET));
  RegisterClassExW(&window_class);  // a failure shows as no main window
}

}  // namespace

// The command line is ignored: the launcher takes no arguments.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  LoadStringW(instance, IDS_APP_TITLE, g_title, kLoadStringUnits);
  LoadStringW(instance, IDS_WINDOW_CLASS, g_window_class, kLoadStringUnits);
  RegisterMainWindowClass(instance);

  platform::Win32Platform system;
  if (!InitInstance(system, instance)) return 0;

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
