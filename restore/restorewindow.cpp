#include "restorewindow.h"

#include "application.h"
#include "backgroundtask.h"
#include "dialog.h"
#include "encryptfile.h"
#include "exceptions.h"
#include "filedialog.h"
#include "messagebox.h"
#include "protectfile.h"
#include "restorename.h"
#include "restorepreview.h"
#include "shellquote.h"
#include "task.h"
#include "ui_restorewindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <algorithm>

struct RestoreWindow::SearchResult {
    QList<KeyCandidate> found;
    QString error; // the message of a search that failed
    bool failed = false;
    bool cancelled = false;
};

namespace {

// The name as the window's texts show it.
QString Shown(const QByteArray& name) {
    return QString::fromUtf8(ShownName(name));
}

QByteArray BaseName(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// The icon of a MIME type in the desktop's icon theme: the type's own, its
// generic one, or that of any file.
QIcon TypeIcon(const QString& mimeType) {
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(mimeType);
    QIcon icon;
    if (type.isValid()) {
        icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("application-x-generic"));
    return icon;
}

// The freedesktop icon themes, also where Qt was told of none (no desktop,
// or no display): the folders of the system's data, hicolor first, and the
// theme most desktops have where the desktop names none.
void UseDesktopIcons() {
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& data :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = data + QStringLiteral("/icons");
        if (!paths.contains(icons))
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("hicolor"));
    if (QIcon::fallbackThemeName().isEmpty() ||
        QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

QString KeyText(int key) {
    return key == FindKeyNoKey ? QStringLiteral("none") : QString::number(key);
}

// The path of the one local file a drag carries, as bytes, or an empty one
// when it carries anything else.
QByteArray DraggedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    const QString host = url.host();
    if (!url.isLocalFile() ||
        (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0))
        return {};
    // The bytes the URL's escapes stand for, not text made of them.
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return path.startsWith('/') ? path : QByteArray();
}

// How large the window is at first: as designed, within the screen.
QSize FittedSize(const QSize& wanted, const QScreen* screen) {
    if (!screen)
        return wanted;
    // Room for the window system's frame and title bar.
    const QSize room = screen->availableGeometry().size() - QSize(16, 48);
    return wanted.boundedTo(room).expandedTo(QSize(320, 200));
}

} // namespace

RestoreWindow::RestoreWindow(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::RestoreWindow) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("RestoreWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/vortane.png")));
    setSizeGripEnabled(true);
    m_openDialog = new platform::FileDialog(platform::FileDialog::Kind::Open, this);
    m_saveDialog = new platform::FileDialog(platform::FileDialog::Kind::Save, this);
    ui->Candidates->header()->setStretchLastSection(true);
    ui->Candidates->setColumnWidth(
        0, ui->Candidates->fontMetrics().horizontalAdvance(QStringLiteral("none 254")) + 24);
    ui->Splitter->setStretchFactor(0, 1);
    ui->Splitter->setStretchFactor(1, 1);
    ui->Candidates->setIconSize(QSize(16, 16));
    ui->KeyRow->hide();
    ui->PreviewCaption->setAccessibleName(QStringLiteral("What the file becomes"));
    // A huge picture is not decoded whole into memory.
    QImageReader::setAllocationLimit(PreviewAllocationLimit);
    UseDesktopIcons();

    resize(FittedSize(size(), screen()));
    new platform::ScreenPlacer(this, 2);

    // Drops are the window's, over the list and the preview too.
    setAcceptDrops(true);
    ui->PreviewText->setAcceptDrops(false);

    m_previewDelay = new QTimer(this);
    m_previewDelay->setSingleShot(true);
    // Moving through the list quickly starts one preview, for the row where
    // it stops.
    m_previewDelay->setInterval(80);
    connect(m_previewDelay, &QTimer::timeout, this,
            [this] { platform::CatchAtEdge([this] { startPreview(); }); });

    connect(ui->CancelSearch, &QPushButton::clicked, this, &RestoreWindow::cancelSearch);
    connect(ui->OpenButton, &QPushButton::clicked, this, &RestoreWindow::openFile);
    connect(ui->RestoreButton, &QPushButton::clicked, this, &RestoreWindow::restoreFile);
    connect(ui->CloseButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->Candidates, &QTreeWidget::currentItemChanged, this,
            [this] { platform::CatchAtEdge([this] { choiceChanged(); }); });
    connect(ui->KeySpin, &QSpinBox::valueChanged, this,
            [this] { platform::CatchAtEdge([this] { choiceChanged(); }); });
    setSearching(false);
    updateRestoreButton();
}

RestoreWindow::~RestoreWindow() {
    // The tasks end (cancelled) before the window they report to.
    m_search.reset();
    m_preview.reset();
    m_stale.clear();
    delete ui;
}

bool RestoreWindow::searching() const {
    return m_search != nullptr;
}

bool RestoreWindow::previewing() const {
    return m_preview != nullptr || m_previewDelay->isActive();
}

bool RestoreWindow::idle() const {
    return !m_search && !previewing() &&
           std::none_of(
               m_stale.begin(), m_stale.end(),
               [](const std::unique_ptr<platform::Task>& task) { return task->running(); });
}

void RestoreWindow::setFile(const QByteArray& fileName) {
    m_file = fileName;
    setWindowTitle(QStringLiteral("%1 – Restore with Vortane").arg(Shown(BaseName(fileName))));
    startSearch();
}

void RestoreWindow::setSearching(bool on) {
    ui->Busy->setVisible(on);
    ui->CancelSearch->setVisible(on);
    ui->Candidates->setEnabled(!on);
    updateRestoreButton();
}

void RestoreWindow::dropFinishedTasks() {
    std::erase_if(m_stale,
                  [](const std::unique_ptr<platform::Task>& task) { return !task->running(); });
}

void RestoreWindow::startSearch() {
    if (m_search) {
        m_search->cancel();
        m_stale.push_back(std::move(m_search));
    }
    if (m_preview) {
        m_preview->cancel();
        m_stale.push_back(std::move(m_preview));
    }
    m_previewDelay->stop();
    m_found.clear();
    m_nothingFound = false;
    ui->Candidates->clear();
    ui->KeyRow->hide();
    showNoPreview(QString());
    ui->Status->setText(QStringLiteral("Looking for the key of %1…").arg(Shown(BaseName(m_file))));

    const quint64 generation = ++m_searchGeneration;
    auto result = std::make_shared<SearchResult>();
    m_searchResult = result;
    const QByteArray file = m_file;
    m_search = std::make_unique<platform::Task>(
        [file, result](platform::TaskProgress& progress) {
            try {
                QByteArray head = ReadFileHead(file);
                if (progress.cancelled)
                    return;
                QList<KeyCandidate> found = FindKeys(head);
                if (head.size() == FindKeyHeadSize && NeedsLongerHead(found) &&
                    !progress.cancelled) {
                    head = ReadFileHead(file, FindKeyLongHeadSize);
                    if (head.size() > FindKeyHeadSize && !progress.cancelled)
                        found = FindKeys(head);
                }
                result->found = std::move(found);
            } catch (const platform::Exception& e) {
                result->failed = true;
                result->error = e.message();
            } catch (const std::exception& e) {
                result->failed = true;
                result->error = QString::fromLocal8Bit(e.what());
            }
        },
        [this, generation] {
            QMetaObject::invokeMethod(
                this, [this, generation] { searchFinished(generation); }, Qt::QueuedConnection);
        });
    setSearching(true);
}

void RestoreWindow::cancelSearch() {
    if (!m_search)
        return;
    m_search->cancel();
    m_stale.push_back(std::move(m_search));
    m_searchResult->cancelled = true;
    setSearching(false);
    showResult(*m_searchResult);
    emit searchEnded();
}

void RestoreWindow::searchFinished(quint64 generation) {
    dropFinishedTasks();
    if (generation != m_searchGeneration || !m_search)
        return;
    m_search.reset();
    setSearching(false);
    platform::CatchAtEdge([this] { showResult(*m_searchResult); });
    emit searchEnded();
}

void RestoreWindow::showResult(const SearchResult& result) {
    if (result.cancelled) {
        ui->Status->setText(QStringLiteral("The search was cancelled. Open the file again to "
                                           "look for its key."));
        return;
    }
    if (result.failed) {
        ui->Status->setText(platform::ErrorMessageText(result.error));
        return;
    }
    m_found = result.found;
    if (m_found.isEmpty()) {
        m_nothingFound = true;
        ui->Status->setText(
            QStringLiteral("No key found: the start of this file is not a type this program "
                           "recognises under any key. You can still look at it with a key "
                           "you choose."));
        ui->KeyRow->show();
        ui->KeySpin->setFocus();
        choiceChanged();
        return;
    }
    for (const KeyCandidate& c : std::as_const(m_found)) {
        auto* item = new QTreeWidgetItem(ui->Candidates);
        item->setText(0, KeyText(c.key));
        item->setText(1, c.description);
        item->setToolTip(1, c.description);
        item->setIcon(1, TypeIcon(c.mimeType));
        item->setData(0, Qt::AccessibleTextRole,
                      c.key == FindKeyNoKey ? QStringLiteral("No key: the file as it is")
                                            : QStringLiteral("Key %1").arg(c.key));
        item->setData(0, Qt::UserRole, c.key);
    }
    if (m_found.constFirst().key == FindKeyNoKey) {
        ui->Status->setText(
            QStringLiteral("This file does not look protected: as it is, it reads as %1.")
                .arg(m_found.constFirst().description));
    } else {
        ui->Status->setText(m_found.size() == 1
                                ? QStringLiteral("One key found. Press Restore… to get the file "
                                                 "back.")
                                : QStringLiteral("%1 keys found, the likeliest first. Choose one "
                                                 "and press Restore….")
                                      .arg(m_found.size()));
    }
    ui->Candidates->setCurrentItem(ui->Candidates->topLevelItem(0));
    ui->Candidates->setFocus();
}

int RestoreWindow::chosenKey() const {
    if (m_search)
        return -1;
    if (m_nothingFound)
        return ui->KeySpin->value();
    const QTreeWidgetItem* item = ui->Candidates->currentItem();
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

QByteArray RestoreWindow::proposedName() const {
    QString mimeType;
    const int row = ui->Candidates->currentItem() ? ui->Candidates->currentIndex().row() : -1;
    if (!m_nothingFound && row >= 0 && row < m_found.size())
        mimeType = m_found.at(row).mimeType;
    return ProposedRestoreName(m_file, mimeType);
}

void RestoreWindow::updateRestoreButton() {
    ui->RestoreButton->setEnabled(chosenKey() >= 0);
}

void RestoreWindow::choiceChanged() {
    updateRestoreButton();
    m_previewDelay->start();
}

void RestoreWindow::startPreview() {
    if (m_preview) {
        m_preview->cancel();
        m_stale.push_back(std::move(m_preview));
    }
    PreviewRequest request;
    request.file = m_file;
    if (m_nothingFound) {
        request.key = ui->KeySpin->value();
    } else {
        const int row = ui->Candidates->indexOfTopLevelItem(ui->Candidates->currentItem());
        if (row < 0 || row >= m_found.size()) {
            showNoPreview(QString());
            return;
        }
        const KeyCandidate& c = m_found.at(row);
        request.key = c.key;
        request.description = c.description;
        request.text = c.text;
    }
    const qreal ratio = devicePixelRatioF();
    request.fit =
        (ui->Preview->size().expandedTo(QSize(64, 64)) * ratio).boundedTo(QSize(2048, 2048));

    const quint64 generation = ++m_previewGeneration;
    auto result = std::make_shared<Preview>();
    m_previewResult = result;
    m_preview = std::make_unique<platform::Task>(
        [request, result](platform::TaskProgress& progress) {
            *result = MakePreview(request, progress.cancelled);
        },
        [this, generation] {
            QMetaObject::invokeMethod(
                this, [this, generation] { previewFinished(generation); }, Qt::QueuedConnection);
        });
}

void RestoreWindow::previewFinished(quint64 generation) {
    dropFinishedTasks();
    if (generation != m_previewGeneration || !m_preview)
        return;
    m_preview.reset();
    platform::CatchAtEdge([this] { showPreview(*m_previewResult); });
    emit previewShown();
}

void RestoreWindow::showNoPreview(const QString& why) {
    m_picture = QImage();
    ui->PreviewPicture->clear();
    ui->PreviewCaption->setText(why);
    ui->Preview->setCurrentWidget(ui->PicturePage);
}

void RestoreWindow::showPreview(const Preview& preview) {
    QString description;
    QString mimeType;
    if (m_nothingFound) {
        description = QStringLiteral("Key %1").arg(ui->KeySpin->value());
    } else {
        const int row = ui->Candidates->indexOfTopLevelItem(ui->Candidates->currentItem());
        if (row >= 0 && row < m_found.size()) {
            description = m_found.at(row).description;
            mimeType = m_found.at(row).mimeType;
        }
    }
    if (!preview.picture.isNull()) {
        m_picture = preview.picture;
        ui->PreviewPicture->setPixmap(
            QPixmap::fromImage(m_picture.scaled(ui->PreviewPicture->size() * devicePixelRatioF(),
                                                Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        const QString size = QStringLiteral("%1 × %2")
                                 .arg(preview.pictureSize.width())
                                 .arg(preview.pictureSize.height());
        ui->PreviewPicture->setAccessibleDescription(
            QStringLiteral("Picture of %1 pixels").arg(size));
        ui->PreviewCaption->setText(description);
        ui->Preview->setCurrentWidget(ui->PicturePage);
        return;
    }
    m_picture = QImage();
    if (!preview.text.isEmpty()) {
        ui->PreviewText->setPlainText(preview.text);
        ui->PreviewText->setAccessibleDescription(
            QStringLiteral("The first lines of the text, read as %1")
                .arg(QString::fromLatin1(preview.charset)));
        ui->Preview->setCurrentWidget(ui->PreviewText);
        return;
    }
    const QIcon icon = TypeIcon(mimeType);
    ui->PreviewPicture->setPixmap(icon.pixmap(64, 64));
    ui->PreviewPicture->setAccessibleDescription(QStringLiteral("The icon of the file's type"));
    QString caption = description.isEmpty() ? QStringLiteral("No preview") : description;
    if (!preview.note.isEmpty())
        caption += QStringLiteral("\n(%1)").arg(preview.note);
    ui->PreviewCaption->setText(caption);
    ui->Preview->setCurrentWidget(ui->PicturePage);
}

void RestoreWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!m_picture.isNull())
        ui->PreviewPicture->setPixmap(
            QPixmap::fromImage(m_picture.scaled(ui->PreviewPicture->size() * devicePixelRatioF(),
                                                Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void RestoreWindow::openFile() {
    platform::CatchAtEdge([this] {
        if (m_openDialog->execute())
            setFile(QFile::encodeName(m_openDialog->fileName()));
    });
}

void RestoreWindow::restoreFile() {
    platform::CatchAtEdge([this] {
        const int key = chosenKey();
        if (key < 0)
            return;
        // The proposed name is offered as text; accepted as it is, it is
        // used as the bytes it was made of, whether they are text or not.
        const QByteArray proposed = proposedName();
        const QString proposedText = QFile::decodeName(proposed);
        m_saveDialog->setFileName(proposedText);
        if (!m_saveDialog->execute())
            return;
        const QString chosen = m_saveDialog->fileName();
        const QByteArray destination =
            chosen == proposedText ? proposed : QFile::encodeName(chosen);

        // Both files are checked before anything is written; the
        // destination's name is taken only once the copy is complete and on
        // the disk.
        auto job = std::make_unique<ProtectJob>(m_file, destination);
        CopyWithKey(std::move(job), static_cast<std::uint8_t>(key),
                    QStringLiteral("Restoring %1").arg(Shown(BaseName(m_file))),
                    QStringLiteral("Restoring"));
        platform::MessageBox(Shown(destination) + QStringLiteral(" restored."),
                             QStringLiteral("Information"), platform::MessageIcon::Information);
    });
}

void RestoreWindow::reject() {
    if (m_search) {
        cancelSearch();
        return;
    }
    QDialog::reject();
}

void RestoreWindow::closeEvent(QCloseEvent* event) {
    if (platform::CloseEndsRunningTask(event))
        return;
    cancelSearch();
    QDialog::reject();
    event->accept();
}

void RestoreWindow::dragEnterEvent(QDragEnterEvent* event) {
    fileDrag(event);
}

void RestoreWindow::dragMoveEvent(QDragMoveEvent* event) {
    fileDrag(event);
}

void RestoreWindow::fileDrag(QDropEvent* event) {
    if (DraggedFile(event->mimeData()).isEmpty() ||
        !(event->possibleActions() & (Qt::CopyAction | Qt::LinkAction))) {
        event->ignore();
        return;
    }
    // Only the name is taken: never a move.
    event->setDropAction(event->possibleActions() & Qt::CopyAction ? Qt::CopyAction
                                                                   : Qt::LinkAction);
    event->accept();
}

void RestoreWindow::dropEvent(QDropEvent* event) {
    fileDrag(event);
    if (event->isAccepted()) {
        const QByteArray file = DraggedFile(event->mimeData());
        QTimer::singleShot(0, this, [this, file] { setFile(file); });
    }
}
