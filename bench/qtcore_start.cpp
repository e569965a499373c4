// The yardstick for the program's start-up in terminal work: a program that
// links Qt Core only and prints one line, as --version does.
#include <QtGlobal>
#include <cstdio>

int main() {
    return std::printf("Qt %s\n", qVersion()) > 0 ? 0 : 1;
}
