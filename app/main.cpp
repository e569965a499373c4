#include "about/aboutbox.h"
#include "app/form1.h"
#include "keytime/passworddlg1.h"
#include "platform/application.h"
#include "platform/runsettings.h"

int main(int argc, char** argv) {
    platform::Application app(argc, argv);
    platform::KeepSettingsForThisRun();
    // Lets the desktop match the window with the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.vortane"));
    app.createForm(Form1);
    app.createForm(AboutBox);
    app.createForm(PasswordDlg1);
    return app.run();
}
