// The signed-in user: the token (for the classroom services and quality reports) and the own
// user id. Read from the GUI thread and from SDK threads.
#pragma once

#include <QMutex>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <string>

class ZRUserManager : public QObject {
    Q_OBJECT

public:
    static ZRUserManager* Instance();

    std::string GetToken() const;
    // Stores the token and hands it to the quality reporting.
    void SetToken(const std::string& token);

    uint32_t GetUid() const { return m_uid.load(); }
    // Returns the previous uid.
    uint32_t SetUid(uint32_t uid) { return m_uid.exchange(uid); }

    // The client always acts as a student.
    bool IsTeacher() const { return false; }
    bool IsStudent() const { return true; }

    // Empties the token, then the own uid.
    void Clear();

private:
    ZRUserManager() = default;
    ~ZRUserManager() override = default;

    mutable QMutex m_tokenMutex;
    std::string m_token;
    std::atomic<uint32_t> m_uid{0};
};
