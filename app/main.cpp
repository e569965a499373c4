#include "commandline.h"
#include "windowentry.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

// The program links Qt Core and the code without windows only. The windows
// are a module of their own (VORTANE_WINDOW_MODULE, a path relative to the
// program's folder, the same in the build tree and once installed), opened
// only when a window is to be shown.

namespace {

// The arguments as the bytes they are: a file name is never converted.
QList<QByteArray> Arguments(int argc, char** argv) {
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    return args;
}

// The folder of the program's file, as the kernel found it.
QByteArray ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || n == sizeof path)
        return {};
    const QByteArray file(path, n);
    return file.left(file.lastIndexOf('/'));
}

bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

int RunWindow(int argc, char** argv, const WindowRequest& request) {
    // Without a display Qt would end the program with an abort; the user is
    // told instead, and no window library is loaded for nothing.
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "vortane: cannot open the %s: no display (DISPLAY and WAYLAND_DISPLAY "
                     "are not set)\n",
                     request.window == WindowKind::Restore ? "Restore window" : "window");
        return 2;
    }
    const QByteArray folder = ProgramFolder();
    if (folder.isEmpty()) {
        std::fprintf(stderr, "vortane: cannot show a window: the program's folder is unknown\n");
        return 1;
    }
    const QByteArray module = folder + "/" VORTANE_WINDOW_MODULE;
    void* handle = ::dlopen(module.constData(), RTLD_NOW | RTLD_LOCAL);
    const auto run =
        handle ? reinterpret_cast<RunWindowFunction>(::dlsym(handle, RunWindowSymbol)) : nullptr;
    if (!run) {
        std::fprintf(stderr, "vortane: cannot show a window: %s\n", ::dlerror());
        return 1;
    }
    return run(argc, argv, &request);
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit must end a write with "Disk full", not kill the
    // program halfway through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine cmd = ParseCommandLine(Arguments(argc, argv));
    switch (cmd.mode) {
    case CommandLine::Mode::Window:
        return RunWindow(argc, argv,
                         {WindowKind::Main, cmd.file.isEmpty() ? nullptr : cmd.file.constData()});
    case CommandLine::Mode::Restore:
        return RunWindow(
            argc, argv, {WindowKind::Restore, cmd.file.isEmpty() ? nullptr : cmd.file.constData()});
    default:
        return RunCommandLine(cmd, argv[0]);
    }
}
