#pragma once

#include "application.h"
#include "runsettings.h"

#include <QTest>
#include <csignal>

// Runs a test class under the program's own application object, so that the
// default error handler is the one the program has, and keeps the settings
// of the run where the program keeps them: nothing is left in the home
// folder, so Qt's test mode for the standard paths is not needed. As the
// program's start does, a file size limit ends a write with an error.
#define VORTANE_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char** argv) {                                                              \
        std::signal(SIGXFSZ, SIG_IGN);                                                             \
        platform::Application app(argc, argv);                                                     \
        platform::KeepSettingsForThisRun();                                                        \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
