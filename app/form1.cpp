#include "form1.h"

#include "aboutbox.h"
#include "application.h"
#include "backgroundtask.h"
#include "dialog.h"
#include "encryptfile.h"
#include "filedialog.h"
#include "fonts.h"
#include "messagebox.h"
#include "ui_form1.h"
#include "untypedfile.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <sys/stat.h>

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
    // The form keeps its size; its place on the screen is set here, within
    // the screen however small it is (its frame is not known yet).
    if (const QScreen* shown = screen())
        move(platform::KeptOnScreen(QPoint(114, 157), size(), shown->availableGeometry()));
    else
        move(114, 157);
    Edit1->setFocus();

    // Drops are the window's, also over the field: the field on its own
    // would take any dragged text, a URL included, as typed text.
    setAcceptDrops(true);
    Edit1->installEventFilter(this);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

TForm1::~TForm1() {
    delete ui;
}

namespace {

// The path of the one local file a drag carries, as bytes, or an empty one
// when it carries anything else: no URL, several, or one that is not on
// this machine. Nothing is looked up on the disk while the mouse moves; a
// path that cannot be protected is reported by Go, as for a typed one.
QByteArray DraggedFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1)
        return {};
    const QUrl& url = urls.constFirst();
    if (!url.isLocalFile())
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    // The bytes the URL's escapes stand for, not text made of them.
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return path.startsWith('/') ? path : QByteArray();
}

// True when the dragged `path` names a folder (or a link to one). Looked up
// on the disk when the drag comes in and at the drop; while the mouse moves,
// the answer for the same path is remembered.
bool DraggedFolder(const QByteArray& path, QEvent::Type type) {
    static QByteArray checked;
    static bool folder = false;
    if (type != QEvent::DragMove || path != checked) {
        struct stat st {};
        checked = path;
        folder = ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return folder;
}

} // namespace

void TForm1::fileDrag(QDropEvent* event) {
    QByteArray file = DraggedFile(event->mimeData());
    // A folder cannot be protected: refused at once, as two files are.
    if (!file.isEmpty() && DraggedFolder(file, event->type()))
        file.clear();
    // Only the name is taken: the file manager must neither move nor
    // delete the file, so the drop is a copy (or a link where a copy is not
    // offered), never a move.
    Qt::DropAction action = Qt::IgnoreAction;
    if (event->possibleActions() & Qt::CopyAction)
        action = Qt::CopyAction;
    else if (event->possibleActions() & Qt::LinkAction)
        action = Qt::LinkAction;
    if (file.isEmpty() || action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
    if (event->type() == QEvent::Drop)
        SetFileName(file);
}

void TForm1::SetFileName(const QByteArray& name) {
    try {
        Edit1->setText(platform::FileNameText(name));
    } catch (const platform::Exception& e) {
        // Not in the middle of a drop, nor before the window shows.
        QTimer::singleShot(0, this, [message = e.message()] {
            if (auto* app = platform::Application::instance())
                app->showException(message);
        });
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    fileDrag(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    fileDrag(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    fileDrag(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            fileDrag(static_cast<QDropEvent*>(event));
            return true;
        case QEvent::DragLeave:
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::ActivateControl(QWidget* control) {
    if (focusWidget() == control)
        return;
    control->setFocus(Qt::OtherFocusReason);
    if (control == Edit1)
        Edit1->selectAll();
}

void TForm1::Button1Click() {
    platform::CatchAtEdge([this] {
        if (OpenDialog1->execute())
            Edit1->setText(OpenDialog1->fileName());
    });
}

void TForm1::Button2Click() {
    platform::CatchAtEdge([this] {
        if (Edit1->text().isEmpty()) {
            platform::MessageBox(QStringLiteral("You must enter the source file first !"),
                                 QStringLiteral("Error "), platform::MessageIcon::Stop);
            ActivateControl(Edit1);
            return;
        }
        if (!SaveDialog1->execute())
            return;
        EncryptFile(Edit1->text(), SaveDialog1->fileName());
        // Only after success: a failure or a cancel keeps the field as it is.
        Edit1->setText(QString());
        ActivateControl(Edit1);
    });
}

void TForm1::Button3Click() {
    platform::CatchAtEdge([this] {
        // A fresh box each time, destroyed also when showing it failed. It
        // belongs to the main window, like every window of the program.
        const auto box = std::make_unique<TAboutBox>(platform::DialogOwner());
        box->exec();
        ActivateControl(Edit1);
    });
}

void TForm1::Button4Click() {
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (platform::CloseEndsRunningTask(event))
        return;
    QWidget::closeEvent(event);
}
