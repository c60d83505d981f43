/*
 * Small decisions and helpers around the client's start and restart: the start page, the graphics
 * fallback, the LogPorter process and an early load of the image plugins. RestartArguments and
 * ChooseStartUrl meet in kClearCacheArgument: a restart can pass it on the command line, and the
 * next start then does not take it for a URL but uses the one from the settings.
 */
#include "shell/StartupSteps.h"

#include <QFile>
#include <QImageReader>

#include "ketu/os/message_window.h"
#include "ketu/os/process.h"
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
    pid_t pid = -1;
    if (ketu::os::SpawnDetached({QFile::encodeName(LogPorterPath(applicationDir)).toStdString()},
                                &pid) != 0)
        return false;
    // The client stays its parent while both run; a thread waits for it.
    ketu::os::ReapInBackground(pid);
    return true;
}

bool CloseLogPorter() {
    // Finds the program by its window title, not by the pid from StartLogPorter. The result is
    // false when there is no such window.
    const auto window = ketu::os::FindWindow(kLogPorterTitle);
    return window && ketu::os::PostMessage(*window, ketu::os::WM_CLOSE, 0, 0);
}

// The thread writes formats_ as soon as it starts, so that member has to be declared before
// thread_.
ImagePluginPreload::ImagePluginPreload()
    : thread_([this] { formats_ = QImageReader::supportedImageFormats(); }) {}

// Destroying a std::thread that is still joinable ends the process, so the join happens here even
// if nobody asked for the list.
ImagePluginPreload::~ImagePluginPreload() {
    Wait();
}

QList<QByteArray> ImagePluginPreload::Wait() {
    // The join orders the thread's write before this read, which is why no lock is needed. Later
    // calls skip it and return the same list.
    if (thread_.joinable()) thread_.join();
    return formats_;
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
