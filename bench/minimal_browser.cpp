// The anchor of the client program's benchmarks: a plain QWebEngineView, shown maximised, that
// loads one page and does nothing else. The page is the first argument, else the "url=" line of
// the settings file the client reads ($KETU_SETTINGS_FILE), so that both programs of a
// benchmark start alike.
//
//   minimal_browser [URL]

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string StartUrl(int argc, char** argv) {
    if (argc > 1) return argv[1];
    const char* settings = std::getenv("KETU_SETTINGS_FILE");
    std::ifstream file(settings ? settings : "");
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("url=", 0) == 0) return line.substr(4);
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string url = StartUrl(argc, argv);
    if (url.empty()) return 2;
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // QtWebEngine wants it first
    QApplication app(argc, argv);
    QWebEngineView view;
    view.load(QUrl(QString::fromStdString(url)));
    view.showMaximized();
    return app.exec();
}
