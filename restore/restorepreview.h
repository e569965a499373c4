#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QString>
#include <atomic>

// What the Restore window shows of a file restored with one key, made from
// the restored bytes without writing anything. Qt Gui only: it runs on a
// thread of its own.

// A file read through the byte transform with `key` (or as it is, for a key
// below 0), without holding it in memory: image readers read from it what
// they need. Reads fail once `cancelled` is set.
class TransformedFile : public QIODevice {
public:
    TransformedFile(const QByteArray& fileName, int key, const std::atomic<bool>* cancelled);
    ~TransformedFile() override;

    // Opens the file for reading; false (with errorString()) when it cannot.
    bool openFile();
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_name;
    int m_key;
    const std::atomic<bool>* m_cancelled;
    int m_fd = -1;
    qint64 m_size = 0;
};

struct PreviewRequest {
    QByteArray file;     // the file's name, as bytes
    int key = -1;        // 0..254; below 0: the file as it is
    QString description; // what the key search says it becomes
    bool text = false;   // the key search found text
    QSize fit;           // the room a picture is scaled into
};

struct Preview {
    QImage picture;    // set when an image reader of Qt read it
    QSize pictureSize; // the picture's own size, before scaling
    QString text;      // else its first lines, when it is text
    QByteArray charset;
    QString note; // why there is neither, when there is a reason to say
};

// How large a picture's pixels may be in memory while it is read, in MiB: a
// larger one is not shown.
constexpr int PreviewAllocationLimit = 128;

// How many lines of a text the preview shows.
constexpr int PreviewLines = 40;

// Makes the preview. Raises nothing; a file that cannot be read gives a
// note. Returns early, with nothing, once `cancelled` is set.
Preview MakePreview(const PreviewRequest& request, const std::atomic<bool>& cancelled);
