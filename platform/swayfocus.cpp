#include "swayfocus.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// The IPC: a message is "i3-ipc", the payload's length and the message type
// (32-bit, in the machine's byte order), then the payload; the reply has the
// same form.
constexpr char Magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t RunCommand = 0;
constexpr std::uint32_t GetTree = 4;
// A reply larger than this is not the tree of a desktop.
constexpr std::uint32_t MaxReply = 64 << 20;

class Socket {
public:
    explicit Socket(const QByteArray& path) {
        sockaddr_un address{};
        if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
            return;
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        // The window manager answers at once; a socket that does not must not
        // freeze the windows.
        timeval timeout{0, 500 * 1000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool ok() const { return m_fd >= 0; }

    // Sends one message and returns the payload of the reply; false when
    // either fails.
    bool ask(std::uint32_t type, const QByteArray& payload, QByteArray* reply) {
        QByteArray message(Magic, sizeof Magic);
        const std::uint32_t header[2] = {std::uint32_t(payload.size()), type};
        message.append(reinterpret_cast<const char*>(header), sizeof header);
        message.append(payload);
        if (!all(message.data(), message.size(), true))
            return false;
        QByteArray head(sizeof Magic + sizeof header, '\0');
        if (!all(head.data(), head.size(), false) || !head.startsWith(QByteArray(Magic, 6)))
            return false;
        std::uint32_t answer[2];
        std::memcpy(answer, head.constData() + sizeof Magic, sizeof answer);
        if (answer[0] > MaxReply)
            return false;
        reply->resize(qsizetype(answer[0]));
        return all(reply->data(), reply->size(), false);
    }

private:
    bool all(char* data, qsizetype size, bool send) {
        while (size > 0) {
            const ssize_t n = send ? ::send(m_fd, data, std::size_t(size), MSG_NOSIGNAL)
                                   : ::recv(m_fd, data, std::size_t(size), 0);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    int m_fd = -1;
};

// The id of the window of process `pid` titled `title` in the tree, or -1.
qint64 FindWindow(const QJsonObject& node, qint64 pid, const QString& title) {
    if (node.value(QLatin1String("pid")).toInteger(-1) == pid &&
        node.value(QLatin1String("name")).toString() == title)
        return node.value(QLatin1String("id")).toInteger(-1);
    for (const char* children : {"nodes", "floating_nodes"}) {
        const QJsonArray list = node.value(QLatin1String(children)).toArray();
        for (const QJsonValue& child : list) {
            const qint64 id = FindWindow(child.toObject(), pid, title);
            if (id >= 0)
                return id;
        }
    }
    return -1;
}

} // namespace

bool FocusOnSway(const QString& title) {
    Socket socket(qgetenv("SWAYSOCK"));
    if (!socket.ok())
        return false;
    QByteArray tree;
    if (!socket.ask(GetTree, {}, &tree))
        return false;
    const qint64 id = FindWindow(QJsonDocument::fromJson(tree).object(), ::getpid(), title);
    if (id < 0)
        return false;
    QByteArray reply;
    if (!socket.ask(RunCommand, "[con_id=" + QByteArray::number(id) + "] focus", &reply))
        return false;
    const QJsonArray results = QJsonDocument::fromJson(reply).array();
    return !results.isEmpty() &&
           results.first().toObject().value(QLatin1String("success")).toBool();
}

} // namespace platform
