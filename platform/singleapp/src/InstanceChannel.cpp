/*
 * Decides by a non-blocking flock which process is the primary, and carries text from the others
 * to it over a local socket. TryBecomePrimary takes the lock, clears the old socket and listens;
 * OnNewConnection then collects one frame per connection, emits it and acknowledges it.
 * sendMessage is the other end and blocks on a socket of its own. Both ends derive the same paths
 * from the id, user and session. An lockFd_ of 0 or more stands for the whole primary state, lock
 * and listening server together.
 */
#include "singleapp/InstanceChannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "ketu/os/object_names.h"
#include "ketu/os/special_folders.h"

namespace singleapp {

namespace {

constexpr int kMaxMessageBytes = 16 * 1024 * 1024;
const QByteArray kAck = QByteArrayLiteral("ack");

// The file stem of an id: hashed, so any id fits a socket address.
QString FileStem(const QString& id) {
    const std::string folder = ketu::os::RuntimeFolder();
    if (folder.empty()) return QString();
    // The session is part of the key, so two logins of one user get separate files and each can
    // have its own primary.
    const QString key = id + QLatin1Char('\n') + QString::number(::geteuid()) + QLatin1Char('\n') +
                        InstanceChannel::LoginSession();
    return QString::fromStdString(folder + "/singleapp." +
                                  ketu::os::HashObjectName(key.toStdString()));
}

}  // namespace

QByteArray EncodeMessageFrame(const QString& message) {
    const QByteArray text = message.toUtf8();
    QByteArray frame(4, '\0');
    // The length counts UTF-8 bytes, not characters: "é" is sent as 00 00 00 02 C3 A9.
    qToBigEndian<quint32>(static_cast<quint32>(text.size()), frame.data());
    return frame + text;
}

// The buffer changes only when a message is taken, so after a 0 the caller can append more bytes
// and call again.
int DecodeMessageFrame(QByteArray& buffer, QString& message) {
    if (buffer.size() < 4) return 0;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    // Tested before the body has arrived, so an oversized frame is refused from its first four
    // bytes; it also keeps the casts to int below in range.
    if (length > static_cast<quint32>(kMaxMessageBytes)) return -1;
    // Subtracting from the size can't wrap, as at least 4 bytes are there. With length 5 and 8
    // bytes buffered, 4 < 5 asks for more; the ninth byte completes the frame.
    if (static_cast<quint32>(buffer.size()) - 4 < length) return 0;
    message = QString::fromUtf8(buffer.constData() + 4, static_cast<int>(length));
    buffer.remove(0, 4 + static_cast<int>(length));
    return 1;
}

QString InstanceChannel::LoginSession() {
    const QByteArray session = qgetenv("XDG_SESSION_ID");
    if (!session.isEmpty()) return QString::fromLocal8Bit(session);
    QFile audit(QStringLiteral("/proc/self/sessionid"));
    if (audit.open(QIODevice::ReadOnly)) {
        const QByteArray id = audit.readAll().trimmed();
        // (unsigned)-1 is the kernel's "no login session".
        if (!id.isEmpty() && id != "4294967295") return QString::fromLatin1(id);
    }
    return QString::fromStdString(ketu::os::RuntimeFolder());
}

QString InstanceChannel::LockPath(const QString& id) {
    const QString stem = FileStem(id);
    return stem.isEmpty() ? QString() : stem + QStringLiteral(".lock");
}

QString InstanceChannel::SocketPath(const QString& id) {
    const QString stem = FileStem(id);
    if (stem.isEmpty()) return QString();
    const QString path = stem + QStringLiteral(".sock");
    // Measured in encoded bytes, and equality is refused too, which leaves room for the closing
    // NUL.
    if (static_cast<size_t>(QFile::encodeName(path).size()) >= sizeof(sockaddr_un::sun_path))
        return QString();
    return path;
}

InstanceChannel::InstanceChannel(const QString& id, QObject* parent)
    : QObject(parent), socketPath_(SocketPath(id)), lockPath_(LockPath(id)) {
    TryBecomePrimary();
}

InstanceChannel::~InstanceChannel() {
    // The socket goes before the lock, so a successor never finds our socket file with the lock
    // free.
    if (server_) server_->close();
    // Closing the descriptor releases the flock. The lock file stays on disk: unlinking it could
    // let two processes lock different files under one name.
    if (lockFd_ >= 0) ::close(lockFd_);
}

InstanceChannel::Role InstanceChannel::role() {
    return lockFd_ >= 0 ? Role::Primary : TryBecomePrimary();
}

InstanceChannel::Role InstanceChannel::TryBecomePrimary() {
    if (lockFd_ >= 0) return Role::Primary;
    if (lockPath_.isEmpty() || socketPath_.isEmpty()) return Role::Unavailable;
    const QByteArray lockName = QFile::encodeName(lockPath_);
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
    // the lock after this process ends. O_NOFOLLOW refuses a symbolic link in the file's place.
    const int fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Role::Unavailable;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return Role::Unavailable;
    }
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        // errno is read before close(), which may overwrite it.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Role::Secondary : Role::Unavailable;
    }
    // We hold the lock: a socket file left there belongs to an instance that died.
    QLocalServer::removeServer(socketPath_);
    auto* server = new QLocalServer(this);
    if (!server->listen(socketPath_)) {
        delete server;
        ::close(fd);
        return Role::Unavailable;
    }
    connect(server, &QLocalServer::newConnection, this, &InstanceChannel::OnNewConnection);
    // Set only once listening has succeeded; every earlier failure closes fd, so a later role()
    // starts afresh.
    server_ = server;
    lockFd_ = fd;
    return Role::Primary;
}

void InstanceChannel::OnNewConnection() {
    // Several connections may be waiting behind one signal, so all are drained.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Shared with the lambda, so a partial frame survives from one readyRead to the next.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            QString message;
            const int r = DecodeMessageFrame(*buffer, message);
            if (r == 0) return;
            if (r < 0) {
                socket->abort();
                return;
            }
            // One message per connection; the acknowledgement follows its delivery.
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            // Directly connected slots run before the acknowledgement is written, so a slow one
            // uses up the sender's timeout.
            emit messageReceived(message);
            socket->write(kAck);
            socket->disconnectFromServer();
        });
    }
}

bool InstanceChannel::sendMessage(const QString& message, int timeoutMs) {
    // role() may make this instance the primary if the old one has ended; there is then nobody to
    // send to.
    if (role() != Role::Secondary) return false;
    // One deadline covers connecting, writing and the reply: if connecting takes 1200 of 5000 ms,
    // 3800 remain. Negative values become 0 because Qt takes -1 as no limit.
    QDeadlineTimer deadline(timeoutMs < 0 ? 0 : timeoutMs);
    QLocalSocket socket;
    // The primary may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) break;
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    socket.write(EncodeMessageFrame(message));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    }
    QByteArray reply;
    while (reply.size() < kAck.size()) {
        // The reply may already have been read in while the write was being waited for, so
        // buffered bytes are checked before waiting for more.
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
        reply += socket.readAll();
    }
    return reply.startsWith(kAck);
}

}  // namespace singleapp
