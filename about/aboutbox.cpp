#include "aboutbox.h"

#include "fonts.h"
#include "ui_aboutbox.h"
#include "version.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent)
    : platform::Dialog(parent)
    , ui(new Ui::TAboutBox) {
    ui->setupUi(this);
    Panel1 = ui->Panel1;
    ProgramIcon = ui->ProgramIcon;
    ProductName = ui->ProductName;
    Version = ui->Version;
    Copyright = ui->Copyright;
    Label2 = ui->Label2;
    Comments = ui->Comments;
    OKButton = ui->OKButton;
    Panel2 = ui->Panel2;
    Label1 = ui->Label1;
    Label3 = ui->Label3;
    ProductName->setText(QStringLiteral("Vortane v" VORTANE_VERSION));

    setFont(platform::FormFont(QStringLiteral("MS Sans Serif"), 11, true));
    setWindowIcon(QIcon(QStringLiteral(":/aboutbox.png")));
    platform::AutoSizeLabels(this);
    setFixedSize(298, 312);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    OKButton->setFocus();
}

TAboutBox::~TAboutBox() {
    delete ui;
}
