#include "app/form1.h"

#include "about/aboutbox.h"
#include "platform/application.h"
#include "platform/filedialog.h"
#include "platform/fonts.h"
#include "platform/messagebox.h"
#include "protect/encryptfile.h"
#include "ui_form1.h"

#include <memory>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , ui(new Ui::TForm1) {
    ui->setupUi(this);
    Button1 = ui->Button1;
    Edit1 = ui->Edit1;
    Label1 = ui->Label1;
    Button2 = ui->Button2;
    Button3 = ui->Button3;
    Button4 = ui->Button4;
    OpenDialog1 = new platform::FileDialog(platform::FileDialog::Kind::Open, this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    SaveDialog1 = new platform::FileDialog(platform::FileDialog::Kind::Save, this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));

    setFont(platform::FormFont(QStringLiteral("System"), 13));
    Button2->setFont(platform::FormFont(QStringLiteral("Tahoma"), 16));
    Button3->setFont(platform::FormFont(QStringLiteral("System"), 13));
    setWindowIcon(QIcon(QStringLiteral(":/vortane.png")));
    move(114, 157); // the form keeps its size; its place on the screen is set here
    Edit1->setFocus();

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

TForm1::~TForm1() {
    delete ui;
}

void TForm1::ActivateControl(QWidget* control) {
    if (focusWidget() == control)
        return;
    control->setFocus(Qt::OtherFocusReason);
    if (control == Edit1)
        Edit1->selectAll();
}

void TForm1::Button1Click() {
    if (OpenDialog1->execute())
        Edit1->setText(OpenDialog1->fileName());
}

void TForm1::Button2Click() {
    if (Edit1->text().isEmpty()) {
        platform::MessageBox(QStringLiteral("You must enter the source file first !"),
                             QStringLiteral("Error "), platform::MessageIcon::Stop);
        ActivateControl(Edit1);
        return;
    }
    if (!SaveDialog1->execute())
        return;
    EncryptFile(Edit1->text(), SaveDialog1->fileName());
}

void TForm1::Button3Click() {
    // A fresh box each time, destroyed also when showing it failed. It
    // belongs to the main window, like every window of the program.
    const auto box = std::make_unique<TAboutBox>(platform::DialogOwner());
    box->exec();
    ActivateControl(Edit1);
}

void TForm1::Button4Click() {
    close();
}
