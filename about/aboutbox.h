#pragma once

#include "dialog.h"

class QFrame;
class QLabel;
class QPushButton;

namespace Ui {
class TAboutBox;
}

// The About box: product, version, credits and addresses. OK, Enter, the
// close box and Alt+F4 close it; Esc does nothing.
class TAboutBox : public platform::Dialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    QLabel* Label2;
    QLabel* Comments;
    QPushButton* OKButton;
    QFrame* Panel2;
    QLabel* Label1;
    QLabel* Label3;

private:
    Ui::TAboutBox* ui;
};

// The start-up instance; it is never shown.
extern TAboutBox* AboutBox;
