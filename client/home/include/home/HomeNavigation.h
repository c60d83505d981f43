// What the home page does with one navigation of its browser, decided from the URL alone.
#pragma once

#include <QString>

struct HomeNavigation {
    bool readCookies = false;  // a sign-in page while no token is held: harvest its cookies
    bool cancel = false;       // the browser must not load it
    bool report = false;       // handed to the home page on the GUI thread
};

HomeNavigation DecideHomeNavigation(const QString& url, bool hasToken);

// The school's classroom-entry link, which the client turns into a native entry.
bool IsClassroomEntry(const QString& url);

// The device-check page, which gets a state of its own.
bool IsDeviceCheckPage(const QString& url);
