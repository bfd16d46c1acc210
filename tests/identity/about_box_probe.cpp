// Shows the About box of a built launcher the way Windows builds it from the
// file's own resources, and reports what the dialog manager made of it.
//
// Usage: about_box_probe LAUNCHER.exe REPORT.txt DONE_FILE
//
// The launcher is loaded as a data file only, so none of its code runs. The
// dialog is created modeless at screen position (40, 40) and shown; the report
// is written as "key=value" lines, ending with "ready=1". Each control is one
// line "childN=class|id|style|x,y,width,height|has icon|text", rectangles in
// client pixels. The probe then keeps
// the dialog on screen, pumping messages, until DONE_FILE exists (the caller
// has taken its screenshot) or 60 seconds have passed.
//
// Exit codes: 0 reported; 2 bad arguments; 3 the file cannot be loaded; 4 the
// dialog cannot be created; 5 the report cannot be written.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kAboutDialogId = 103;
constexpr int kScreenX = 40;
constexpr int kScreenY = 40;
constexpr DWORD kWaitLimitMs = 60000;

INT_PTR CALLBACK ProbeDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

void PumpMessages(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  do {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(20);
  } while (GetTickCount() - start < milliseconds);
}

std::string Utf8(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
  return out;
}

std::string WindowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return Utf8(text);
}

// The dialog's base units the documented way: average width of the 52 Latin
// letters in the dialog's font, rounded, and the font's cell height. An
// independent check of what MapDialogRect uses.
SIZE FontBaseUnits(HWND dialog, HFONT font) {
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SIZE letters = {};
  static const wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32W(dc, kAlphabet, 52, &letters);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return SIZE{(letters.cx / 26 + 1) / 2, metrics.tmHeight};
}

void Report(FILE* out, HWND dialog) {
  std::fprintf(out, "caption=%s\n", WindowText(dialog).c_str());
  const LONG system_units = GetDialogBaseUnits();
  std::fprintf(out, "system_base_units=%d,%d\n", LOWORD(system_units), HIWORD(system_units));

  // MapDialogRect of 4 x 8 dialog units gives the dialog's base units.
  RECT units = {0, 0, 4, 8};
  MapDialogRect(dialog, &units);
  std::fprintf(out, "dialog_base_units=%ld,%ld\n", units.right, units.bottom);
  RECT size = {0, 0, 170, 62};
  MapDialogRect(dialog, &size);
  std::fprintf(out, "mapped_170x62=%ld,%ld\n", size.right, size.bottom);

  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  LOGFONTW face = {};
  if (font != nullptr) GetObjectW(font, sizeof(face), &face);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  std::fprintf(out, "font_face=%s\n", Utf8(face.lfFaceName).c_str());
  std::fprintf(out, "font_height=%ld\n", face.lfHeight);
  std::fprintf(out, "dpi=%d\n", dpi);
  if (font != nullptr) {
    const SIZE measured = FontBaseUnits(dialog, font);
    std::fprintf(out, "font_base_units=%ld,%ld\n", measured.cx, measured.cy);
  }

  RECT client = {};
  GetClientRect(dialog, &client);
  std::fprintf(out, "client=%ld,%ld\n", client.right, client.bottom);
  RECT window = {};
  GetWindowRect(dialog, &window);
  std::fprintf(out, "window=%ld,%ld,%ld,%ld\n", window.left, window.top, window.right,
               window.bottom);
  POINT origin = {0, 0};
  ClientToScreen(dialog, &origin);
  std::fprintf(out, "client_origin=%ld,%ld\n", origin.x, origin.y);
  std::fprintf(out, "style=0x%08lx\n", static_cast<unsigned long>(GetWindowLongW(dialog, GWL_STYLE)));

  // Children in creation (Z) order, with rectangles in client pixels.
  int index = 0;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT), ++index) {
    wchar_t class_name[64] = {};
    GetClassNameW(child, class_name, 64);
    RECT rect = {};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    // An icon control's window text is the icon's resource name, not text;
    // what matters is whether the icon could be loaded.
    const bool is_icon = lstrcmpiW(class_name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON;
    const bool has_icon = is_icon && SendMessageW(child, STM_GETICON, 0, 0) != 0;
    std::fprintf(out, "child%d=%s|%d|0x%08lx|%ld,%ld,%ld,%ld|%d|%s\n", index,
                 Utf8(class_name).c_str(), GetDlgCtrlID(child),
                 static_cast<unsigned long>(style), rect.left, rect.top,
                 rect.right - rect.left, rect.bottom - rect.top, has_icon ? 1 : 0,
                 is_icon ? "" : WindowText(child).c_str());
  }
  std::fprintf(out, "children=%d\n", index);
  std::fprintf(out, "ready=1\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: about_box_probe LAUNCHER.exe REPORT.txt DONE_FILE\n");
    return 2;
  }
  HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::fprintf(stderr, "LoadLibraryExW failed, error=%lu\n", GetLastError());
    return 3;
  }
  HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(kAboutDialogId), nullptr,
                                   ProbeDialogProc, 0);
  if (dialog == nullptr) {
    std::fprintf(stderr, "CreateDialogParamW failed, error=%lu\n", GetLastError());
    FreeLibrary(module);
    return 4;
  }
  SetWindowPos(dialog, HWND_TOP, kScreenX, kScreenY, 0, 0, SWP_NOSIZE);
  ShowWindow(dialog, SW_SHOW);
  UpdateWindow(dialog);
  PumpMessages(1500);

  FILE* out = _wfopen(argv[2], L"w");
  if (out == nullptr) {
    DestroyWindow(dialog);
    FreeLibrary(module);
    return 5;
  }
  Report(out, dialog);
  std::fclose(out);

  const DWORD start = GetTickCount();
  while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES &&
         GetTickCount() - start < kWaitLimitMs) {
    PumpMessages(100);
  }
  DestroyWindow(dialog);
  FreeLibrary(module);
  return 0;
}
