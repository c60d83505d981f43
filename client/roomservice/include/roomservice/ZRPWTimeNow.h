// The classroom service's clock: the offset between the service's time and the local clock,
// learnt from the server-time request, so that reports carry service time. Created on the GUI
// thread; Now() is called from any thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <mutex>

class ZRPWTimeNow : public QObject {
    Q_OBJECT

public:
    static ZRPWTimeNow& Instance();

    // Asks for the server time at once. Every instance hears every server-time reply.
    ZRPWTimeNow();
    ~ZRPWTimeNow() override = default;

    // Milliseconds since 1970: service time once it is known, else the local clock.
    int64_t Now() const;

public slots:
    void onGetServerTime(int64_t sTime);

private:
    mutable std::mutex m_mutex;  // the server time and its local stamp go together
    int64_t m_serverTime = 0;
    int64_t m_localStamp = 0;
    int m_retries = 5;
};
