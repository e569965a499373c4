#include "protect/encryptfile.h"

#include "app/form1.h"
#include "keytime/keystate.h"
#include "keytime/passworddlg1.h"
#include "platform/messagebox.h"
#include "platform/untypedfile.h"
#include "protect/copytransformed.h"

#include <QLineEdit>

void EncryptFile(const QString& sourceName, const QString& destName) {
    platform::UntypedFile source;
    platform::UntypedFile dest;

    source.bind(sourceName);
    source.openExisting();

    dest.bind(destName);
    dest.create(&source);

    // From here on, a failure must not leave a half-written file behind
    // that would pass for a protected one.
    try {
        ShowPasswordDlg();
        CopyTransformed(source, dest, TypeTicks);
        source.close();
        dest.close();
    } catch (...) {
        dest.discard();
        throw;
    }

    platform::MessageBox(sourceName + QStringLiteral(" encrypted."), QStringLiteral("Information"),
                         platform::MessageIcon::Information);
    Form1->Edit1->setText(QString());
    Form1->ActivateControl(Form1->Edit1);
}
