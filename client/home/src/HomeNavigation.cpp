/*
 * Sorts page URLs by substring and decides, for one navigation at a time, whether to read cookies,
 * cancel it or report it to the home page.
 */
#include "home/HomeNavigation.h"

namespace {

bool IsSignInPage(const QString& url) {
    return url.contains(QLatin1String("/ovalon/lessonlist")) ||
           url.contains(QLatin1String("/ovalon/learncenter")) ||
           url.contains(QLatin1String("/home"));
}

}  // namespace

bool IsClassroomEntry(const QString& url) {
    return url.contains(QLatin1String("1v6Classroom/enter"));
}

bool IsDeviceCheckPage(const QString& url) {
    return url.contains(QLatin1String("device-check"));
}

HomeNavigation DecideHomeNavigation(const QString& url, bool hasToken) {
    HomeNavigation decision;
    decision.readCookies = !hasToken && IsSignInPage(url);
    // Developer-tools pages leave here with cancel and report at their defaults.
    if (url.contains(QLatin1String("devtools/"))) return decision;
    // A classroom entry is cancelled in the browser yet still reported, because the report is what
    // starts the native entry.
    decision.cancel = IsClassroomEntry(url);
    decision.report = true;
    return decision;
}
