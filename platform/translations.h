#pragma once

#include <QLocale>

class QTranslator;

namespace platform {

// Installs Qt's own translation for the desktop's language (the texts of the
// standard dialogs and buttons: "Cancel", "Save", "Yes", "No", ...), read
// from the Qt installation. The program's own texts are not translated and
// stay as they are. Returns the installed translator, owned by the
// application, or nullptr when Qt has no translation for the language (or
// it is not installed): the standard texts then stay English.
QTranslator* InstallQtTranslations(const QLocale& locale = QLocale::system());

} // namespace platform
