// The first instance of a program holds a lock file and listens on a Unix socket beside it in
// the runtime folder; later instances find the lock taken and send their messages to it.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace singleapp {

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    // One channel per id (the program path), user and login session.
    explicit InstanceChannel(const QString& id, QObject* parent = nullptr);
    ~InstanceChannel() override;

    enum class Role {
        Primary,      // this object holds the lock and serves the socket
        Secondary,    // another live process holds the lock
        Unavailable,  // no safe runtime folder, or its lock file or socket can't be used
    };
    // Tries again to take the lock on each call while not primary, so an instance whose
    // primary has ended becomes the primary itself.
    Role role();
    bool isPrimary() { return role() == Role::Primary; }
    // Sends a message to the primary and waits up to timeoutMs for its acknowledgement. False
    // unless this is a secondary whose primary answers in time.
    bool sendMessage(const QString& message, int timeoutMs);

    // The files of an id for this user and session; empty when there is no safe runtime folder
    // or the socket path would not fit a socket address.
    static QString LockPath(const QString& id);
    static QString SocketPath(const QString& id);

    // The login session: $XDG_SESSION_ID, else the audit session of /proc/self/sessionid, else
    // the runtime folder (which already is one per user).
    static QString LoginSession();

signals:
    void messageReceived(const QString& message);

private:
    Role TryBecomePrimary();
    void OnNewConnection();

    QString socketPath_;
    QString lockPath_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

// Frames of the channel: a 4-byte big-endian length, then that many bytes of UTF-8.
QByteArray EncodeMessageFrame(const QString& message);
// Takes one complete frame off the front of buffer. 1: message taken; 0: more bytes needed;
// -1: the frame is larger than the channel accepts.
int DecodeMessageFrame(QByteArray& buffer, QString& message);

}  // namespace singleapp
