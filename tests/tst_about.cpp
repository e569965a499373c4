#include "about/aboutbox.h"
#include "testmain.h"
#include <QTest>
class TestAbout : public QObject {
    Q_OBJECT
};
VORTANE_TEST_MAIN(TestAbout)
#include "tst_about.moc"
