// The floor of any GUI program built like the launcher: the runtime's
// start-up and exit and nothing else.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
