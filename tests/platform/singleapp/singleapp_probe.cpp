// One instance of a program for the single-instance tests. The primary prints "primary <pid>"
// and then "message <text> minimised=<0|1>" for each message (its activation window starts
// minimised); "quit" ends it. A later instance sends its first argument (or "hello") and prints
// "secondary sent" or "secondary unsent".
#include <unistd.h>

#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "singleapp/QtSingleApplication.h"

int main(int argc, char** argv) {
    QtSingleApplication app(argc, argv);
    if (app.isRunning()) {
        const QString text = argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("hello");
        const bool sent = app.sendMessage(text, 10000);
        std::printf("secondary %s\n", sent ? "sent" : "unsent");
        return sent ? 0 : 1;
    }
    QWidget window;
    window.setWindowState(Qt::WindowMinimized);
    app.setActivationWindow(&window);
    QObject::connect(&app, &QtSingleApplication::messageReceived, &app,
                     [&](const QString& message) {
                         // After the activation slot, which runs next.
                         QTimer::singleShot(0, &app, [&, message] {
                             std::printf("message %s minimised=%d\n", message.toUtf8().constData(),
                                         window.isMinimized() ? 1 : 0);
                             std::fflush(stdout);
                             if (message == QLatin1String("quit")) app.quit();
                         });
                     });
    std::printf("primary %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    return app.exec();
}
