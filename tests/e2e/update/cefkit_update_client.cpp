// A stand-in client of the update messages over the real libCefKit (offscreen, no browser):
//   cefkit_update_client SETTINGS_FILE LOG_FILE STEP...
// Steps, run in order: "post:N" posts message N, "await:N" waits for the next message N the
// library delivers, "idle:MS" lets the event loop run that long, "file:PATH|TEXT" waits until
// the file holds the text, "release" ends the event loop. Every delivered message is printed as
// "msg N DATA"; "released" follows CefKit_AppRelease. The library's log goes to LOG_FILE.
// $UPDATE_CLIENT_DATA_HOME and $UPDATE_CLIENT_RUNTIME_DIR, when set, are the data folder (the
// updater's downloads) and the runtime folder (its locks) instead of the run's own, which go
// with this process while the updater may still need them.
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cefkit/CefKit.h"
#include "testsupport/BrowserTestEnvironment.h"

namespace {

std::mutex g_mutex;
std::deque<int> g_arrived;  // types not yet awaited
std::vector<std::string> g_steps;
size_t g_next = 0;

void Advance();

int OnMessage(const CefKit_Message* m) {
    std::printf("msg %d %s\n", m->type, m->data ? m->data : "");
    std::fflush(stdout);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_arrived.push_back(m->type);
    }
    QMetaObject::invokeMethod(
        qApp, [] { Advance(); }, Qt::QueuedConnection);
    return 0;
}

void Post(int type) {
    CefKit_Message m{};
    m.type = type;
    m.data = const_cast<char*>("");
    CefKit_PostMessage(&m);
}

void Advance() {
    while (g_next < g_steps.size()) {
        const std::string& step = g_steps[g_next];
        if (step == "release") {
            ++g_next;
            QApplication::quit();
            return;
        }
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string argument = colon == std::string::npos ? "" : step.substr(colon + 1);
        const int type = std::atoi(argument.c_str());
        if (verb == "idle") {
            ++g_next;
            QTimer::singleShot(type, [] { Advance(); });
            return;
        }
        if (verb == "file") {
            const size_t bar = argument.find('|');
            std::ifstream file(argument.substr(0, bar));
            std::stringstream content;
            content << file.rdbuf();
            if (content.str().find(argument.substr(bar + 1)) == std::string::npos) {
                QTimer::singleShot(20, [] { Advance(); });
                return;
            }
        } else if (verb == "post") {
            Post(type);
        } else if (verb == "await") {
            std::lock_guard<std::mutex> lock(g_mutex);
            bool found = false;
            while (!g_arrived.empty()) {
                const int first = g_arrived.front();
                g_arrived.pop_front();
                if (first == type) {
                    found = true;
                    break;
                }
            }
            if (!found) return;
        }
        ++g_next;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::ifstream in(argv[1]);
    std::stringstream settings;
    settings << in.rdbuf();
    if (!std::freopen(argv[2], "a", stderr)) return 2;
    for (int i = 3; i < argc; ++i) g_steps.emplace_back(argv[i]);
    int code = 0;
    {
        testsupport::BrowserProcess process(settings.str());
        std::vector<std::unique_ptr<testsupport::ScopedEnv>> folders;
        for (const auto& [given, name] :
             {std::pair<const char*, const char*>{"UPDATE_CLIENT_DATA_HOME", "XDG_DATA_HOME"},
              {"UPDATE_CLIENT_RUNTIME_DIR", "XDG_RUNTIME_DIR"}}) {
            if (const char* folder = std::getenv(given)) {
                folders.push_back(
                    std::make_unique<testsupport::ScopedEnv>(name, std::string(folder)));
            }
        }
        CefKit_AppConfigRecord config{true, true, true, true, 1, "cefQuery", "cefQueryCancel"};
        CefKit_AppConfig(config);
        int qtArgc = 1;
        QApplication& app = process.MakeApplication(qtArgc, argv);
        CefKit_RegisterMessageHandler(&OnMessage);
        CefKit_RunMessageLoop();
        std::printf("pid %d\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        QMetaObject::invokeMethod(
            &app, [] { Advance(); }, Qt::QueuedConnection);
        code = app.exec();
        CefKit_AppRelease();
        std::printf("released\n");
        std::fflush(stdout);
        process.DeleteApplication();
    }
    return code;
}
