// The listener of a classroom entry (the home page).
#pragma once

#include <QString>

class ZRLoginQVCallback {
public:
    virtual ~ZRLoginQVCallback() = default;
    // code: 200 entered (url = the classroom's token URL), another service code with its msg,
    // -1 no classroom id, -2 not signed in, -3 reply not JSON, -4 network error.
    virtual void OnLoginResult(QString url, int code, QString msg) = 0;
};
