#pragma once

#include "dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace Ui {
class TPasswordDlg1;
}

// The key dialog. The text typed is never read: the first change in the
// masked field starts a 100 ms timer, every tick advances TypeTicks, and the
// confirmation stops the count at once, however it comes (Enter, keypad
// Enter, Alt+O or a click on OK). The key is then the count for the time
// between the first change and the confirmation as the window system
// stamped their keys or clicks, so that no delay in their delivery (a
// screen reader looks at every key first) changes it; the ticks counted
// stand when either carries no stamp. Esc does nothing; the close box ends
// the dialog with the count reached.
class TPasswordDlg1 : public platform::Dialog {
    Q_OBJECT
public:
    explicit TPasswordDlg1(QWidget* parent = nullptr);
    ~TPasswordDlg1() override;

    QLabel* Label1;
    QLineEdit* Password;
    QPushButton* OKBtn;
    QTimer* Timer1;

public slots:
    void FormCreate();
    void PasswordChange();
    void Timer1Timer();
    void OKBtnClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::TPasswordDlg1* ui;
    // The window system's time of the first change; 0 when not known.
    quint64 m_firstChangeStamp = 0;
};

// The start-up instance; it is never shown.
extern TPasswordDlg1* PasswordDlg1;

// Shows a fresh key dialog modally and destroys it when it closes; TypeTicks
// then holds the key.
void ShowPasswordDlg();
