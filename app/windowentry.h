#pragma once

// The one entry point of the program's window part, vortane-window.so: the
// program opens it only when a window is to be shown, so that terminal work
// loads no window library. Plain C types only, as it crosses dlopen.

// Which window to show. A new window is one more value here and one more
// case in vortane_run_window.
enum class WindowKind : int {
    Main = 1,    // the main window
    Restore = 2, // the Restore window
};

struct WindowRequest {
    WindowKind window;
    // Main: an absolute path for the File Name field, as the bytes given, or
    // nullptr for an empty field. Restore: the protected file, an absolute
    // path as bytes, or nullptr to ask for it with an open dialog first.
    const char* file;
};

// Shows the window `request` names until the user closes it; returns the
// program's exit status. `argv[0]` is the program's path (Qt sees no other
// argument: the command line is the program's own). Never raises.
extern "C" int vortane_run_window(int argc, char** argv, const WindowRequest* request);

using RunWindowFunction = int (*)(int argc, char** argv, const WindowRequest* request);
inline constexpr char RunWindowSymbol[] = "vortane_run_window";
