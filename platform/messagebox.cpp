#include "messagebox.h"

#include "application.h"
#include "dialog.h"

#include <QMessageBox>

namespace platform {

void MessageBox(const QString& text, const QString& caption, MessageIcon icon) {
    RestoreActiveWindow restore;
    QMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::Information,
                    caption, text, QMessageBox::Ok, DialogOwner());
    // It belongs to the main window, yet comes up in the middle of the
    // screen, not over the window (where Qt puts a dialog with a parent).
    new ScreenPlacer(&box, 2);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText); // names of files are never read as markup
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace platform
