#include "shell/StartupSteps.h"

#include <QProcess>

#include "ketu/os/message_window.h"
#include "view/RestartFlags.h"

namespace shell {

QString StartArgument(int argc, char** argv) {
    if (argc < 2 || !argv || !argv[1]) return QString();
    return QString::fromLatin1(argv[1]);
}

QString ChooseStartUrl(const QString& argument, const QString& settingUrl) {
    if (!argument.isEmpty() && argument != QLatin1String(kClearCacheArgument)) return argument;
    return settingUrl;
}

bool WantsSoftwareOpenGL(const QString& graphicsVendor) {
    return graphicsVendor.compare(QLatin1String("ati"), Qt::CaseInsensitive) == 0;
}

QString LogPorterPath(const QString& applicationDir) {
    return applicationDir + QStringLiteral("/LogPorter");
}

bool StartLogPorter(const QString& applicationDir) {
    return QProcess::startDetached(LogPorterPath(applicationDir), QStringList());
}

bool CloseLogPorter() {
    const auto window = ketu::os::FindWindow(kLogPorterTitle);
    return window && ketu::os::PostMessage(*window, ketu::os::WM_CLOSE, 0, 0);
}

bool RestartRequested(int restartFlags) {
    return (restartFlags & kRestartRequested) != 0;
}

QStringList RestartArguments(int restartFlags) {
    QStringList arguments;
    if (restartFlags & kRestartClearCache) arguments << QLatin1String(kClearCacheArgument);
    return arguments;
}

}  // namespace shell
