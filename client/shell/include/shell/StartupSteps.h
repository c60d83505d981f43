// The steps of the client's start-up and shut-down that need no window: the start URL, the
// run-status reporter, the graphics answer and the restart.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <thread>

namespace shell {

constexpr char kClearCacheArgument[] = "--clearcache";
constexpr char kLogPorterTitle[] = "LogPorter";

// argv[1] as Latin-1 text when there is one, else "".
QString StartArgument(int argc, char** argv);

// The argument when it names a page (non-empty, not the clear-cache switch), else the browser
// library's "url" setting.
QString ChooseStartUrl(const QString& argument, const QString& settingUrl);

// The graphics vendor the browser library reports asks for software OpenGL ("ati", any case).
bool WantsSoftwareOpenGL(const QString& graphicsVendor);

// The run-status reporter beside the program.
QString LogPorterPath(const QString& applicationDir);
// Starts it detached without arguments (ketu::os::SpawnDetached) and reaps it when it ends, so
// that it never stays a zombie; false when it could not be started.
bool StartLogPorter(const QString& applicationDir);
// Posts WM_CLOSE to the reporter's window; false when there is none.
bool CloseLogPorter();

// Loads Qt's image format plugins on a thread of its own while the GUI thread builds the window.
// Qt asks every plugin before its built-in readers, so the first image decoded at start would
// otherwise load them all (the SVG one with Qt Svg) on the GUI thread. Needs the application
// object; the destructor waits for the thread.
class ImagePluginPreload {
public:
    ImagePluginPreload();
    ~ImagePluginPreload();
    ImagePluginPreload(const ImagePluginPreload&) = delete;
    ImagePluginPreload& operator=(const ImagePluginPreload&) = delete;

    // Waits for the thread; the formats the plugins and Qt can read, as the thread found them.
    QList<QByteArray> Wait();

private:
    QList<QByteArray> formats_;  // before the thread, which writes it
    std::thread thread_;
};

// The restart flags' answer: whether to start the program again, and with which arguments.
bool RestartRequested(int restartFlags);
QStringList RestartArguments(int restartFlags);

}  // namespace shell
