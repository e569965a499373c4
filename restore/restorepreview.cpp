#include "restorepreview.h"

#include "findkey.h"
#include "restorename.h"
#include "transform.h"

#include <QImageReader>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TransformedFile::TransformedFile(const QByteArray& fileName, int key,
                                 const std::atomic<bool>* cancelled)
    : m_name(fileName)
    , m_key(key)
    , m_cancelled(cancelled) {}

TransformedFile::~TransformedFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TransformedFile::openFile() {
    m_fd = ::open(m_name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setErrorString(QString::fromLocal8Bit(std::strerror(m_fd < 0 ? errno : EINVAL)));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_size = st.st_size;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 TransformedFile::readData(char* data, qint64 maxSize) {
    if (m_cancelled && m_cancelled->load())
        return -1;
    ssize_t got;
    do {
        got = ::pread(m_fd, data, size_t(maxSize), off_t(pos()));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    if (m_key >= 0)
        TransformBlock(reinterpret_cast<std::uint8_t*>(data), size_t(got),
                       static_cast<std::uint8_t>(m_key));
    return got;
}

namespace {

bool ReadPicture(const PreviewRequest& request, const std::atomic<bool>& cancelled,
                 Preview& preview) {
    TransformedFile file(request.file, request.key, &cancelled);
    if (!file.openFile()) {
        preview.note = file.errorString();
        return false;
    }
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;
    const QSize size = reader.size();
    preview.pictureSize = size;
    // Readers that can decode at a smaller size (JPEG) never hold the large
    // picture; the others are bounded by the allocation limit.
    if (size.isValid() && request.fit.isValid() &&
        (size.width() > request.fit.width() || size.height() > request.fit.height()) &&
        reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(size.scaled(request.fit, Qt::KeepAspectRatio));
    QImage picture = reader.read();
    if (cancelled)
        return false;
    if (picture.isNull()) {
        preview.note = reader.errorString();
        return false;
    }
    if (request.fit.isValid() &&
        (picture.width() > request.fit.width() || picture.height() > request.fit.height()))
        picture = picture.scaled(request.fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    preview.picture = std::move(picture);
    return true;
}

} // namespace

Preview MakePreview(const PreviewRequest& request, const std::atomic<bool>& cancelled) {
    Preview preview;
    if (ReadPicture(request, cancelled, preview) || cancelled)
        return preview;
    // The start of the restored bytes: text when the search found it or the
    // bytes read as such.
    TransformedFile file(request.file, request.key, &cancelled);
    if (!file.openFile()) {
        preview.note = file.errorString();
        return preview;
    }
    const QByteArray head = file.read(16384);
    if (cancelled)
        return preview;
    if (request.text || (!head.isEmpty() && TextPlausibility(head) >= 0.5)) {
        preview.charset = TextCharset(request.description, head);
        preview.text = FirstLines(head, preview.charset, PreviewLines);
    }
    return preview;
}
