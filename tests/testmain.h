#pragma once

#include "platform/application.h"

#include <QStandardPaths>
#include <QTest>

// Runs a test class under the program's own application object, so that the
// default error handler is the one the program has.
#define VORTANE_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char** argv) {                                                              \
        QStandardPaths::setTestModeEnabled(true);                                                  \
        platform::Application app(argc, argv);                                                     \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
