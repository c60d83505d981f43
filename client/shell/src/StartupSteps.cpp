#include "shell/StartupSteps.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <cerrno>
#include <thread>
#include <vector>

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

bool StartDetached(const QString& program, const QStringList& arguments, pid_t* pid) {
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> texts;
    texts.reserve(arguments.size());
    for (const QString& argument : arguments) texts.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.constData()));
    for (QByteArray& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    // glibc's posix_spawn shares memory with the child until the exec and reports exec failures.
    const int result =
        posix_spawn(&child, path.constData(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return false;
    std::thread([child] {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    if (pid) *pid = child;
    return true;
}

bool StartLogPorter(const QString& applicationDir) {
    return StartDetached(LogPorterPath(applicationDir), QStringList());
}

bool CloseLogPorter() {
    const auto window = ketu::os::FindWindow(kLogPorterTitle);
    return window && ketu::os::PostMessage(*window, ketu::os::WM_CLOSE, 0, 0);
}

ImagePluginPreload::ImagePluginPreload()
    : thread_([this] { formats_ = QImageReader::supportedImageFormats(); }) {}

ImagePluginPreload::~ImagePluginPreload() {
    Wait();
}

QList<QByteArray> ImagePluginPreload::Wait() {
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
