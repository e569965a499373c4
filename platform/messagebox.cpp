#include "platform/messagebox.h"

#include "platform/dialog.h"

#include <QMessageBox>

namespace platform {

void MessageBox(const QString& text, const QString& caption, MessageIcon icon) {
    RestoreActiveWindow restore;
    QMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::Information,
                    caption, text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText); // names of files are never read as markup
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace platform
