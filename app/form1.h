#pragma once

// Vortane protects a file by writing a transformed copy of it.
//
// How the parts fit together. Each folder is a library; the first four
// use no windows, so the command line and their tests run without a display.
//   files/    the file routines: UntypedFile reads an existing file, NewFile
//             creates one that takes its name only once it is on the disk
//             (its steps in newfilesteps), the I/O errors (EInOutError,
//             InOutCode), and Task: long work on a thread of its own, with
//             its progress and its cancel.
//   protect/  the byte transform, the block loop and ProtectJob, the file
//             steps of protecting a file.
//   findkey/  the key search (--find-key and the Restore window): the score,
//             the text statistics, libmagic, and one file per format check.
//   cli/      the command line: --key, --find-key, --help, --version.
//   platform/ the window helpers: the application object (default error
//             handler, title), message boxes, file dialogs, fixed dialogs,
//             accessibility, and the progress window that watches a Task.
//   keytime/  the key dialog TPasswordDlg1 and the shared key TypeTicks: the
//             key is how long the user takes to type, in 100 ms ticks.
//   about/    the About box.
//   restore/  the Restore window: the key search on a file, a preview, and
//             the copy under the key found.
//   app/      the program's start (main.cpp, which links no window library)
//             and the window module it opens for a window (window.cpp);
//             this main window TForm1 with the file name field and the
//             Browse, Go, About and Exit commands, and EncryptFile, which Go
//             calls: it prepares a ProtectJob, asks for the key, runs the
//             copy as a Task behind the progress window, and reports.

#include <QWidget>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class TForm1;
}
namespace platform {
class FileDialog;
}

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button1;
    QLineEdit* Edit1;
    platform::FileDialog* OpenDialog1;
    QLabel* Label1;
    QPushButton* Button2;
    platform::FileDialog* SaveDialog1;
    QPushButton* Button3;
    QPushButton* Button4;

    // Makes `control` the window's active control: it gets the keyboard focus
    // now when the window is active, or when it is next activated. Nothing
    // happens when it already is the active control. The file name field
    // then has its whole text selected.
    void ActivateControl(QWidget* control);

    // Puts a file name given as bytes (the one the program was started
    // with, a dropped file's) into the field. A name the field cannot hold
    // exactly is refused with "Invalid filename." (in the default error box,
    // once the events in hand are done) and the field keeps its text.
    void SetFileName(const QByteArray& name);

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    // A file dragged from a file manager and dropped anywhere on the window,
    // the file name field included, puts its path into the field.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Handles a drag or drop event for the window: one local file is taken,
    // anything else is refused.
    void fileDrag(QDropEvent* event);

    Ui::TForm1* ui;
};

// The main window, the first form created at start-up.
extern TForm1* Form1;
