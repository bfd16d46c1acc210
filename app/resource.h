// Resource ids shared by the resource script and the application shell.
#pragma once

#define IDS_APP_TITLE 103      // main window title
#define IDD_ABOUTBOX 103       // About box
#define IDM_ABOUT 104          // Help > About
#define IDM_EXIT 105           // File > Exit
#define IDS_WINDOW_CLASS 132   // main window class name
#define IDC_LAUNCHET 132       // menu and accelerators
#define IDI_LAUNCHET 136       // program icon group
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
