// The page-query round trip: page -> cefQuery -> browser library -> page bridge -> page event on
// the GUI thread -> reply -> onSuccess, against a bare QWebChannel call (page -> C++ slot ->
// callback) of the same page in the same process and engine. The browser library keeps its own
// channel private to the page, so the anchor page runs in a plain QWebEngineView beside it.
// The two sides take turns, round by round, so that both see the same machine. Prints p50 and
// p99 of both over all rounds, queries per second one at a time and with 32 queries in flight
// (median of the rounds), and the ratios bridge / anchor against their targets.
//
//   bench_page_query [round trips per round] [rounds]

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSBridgeBaseEvent.h"
#include "browser/ZRCefAppHelper.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/QuietBrowserDelegate.h"

namespace {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    return testsupport::WaitWithEvents(condition, std::chrono::milliseconds(timeoutMs));
}

// The page runs the loops and reports {"sequential":[ms...],"pipelinedMs":t,"count":n}.
const char kPage[] = R"(<!DOCTYPE html><html><head><script>
var N = parseInt(location.hash.split(':')[1] || '2000');
var WARM = 200, INFLIGHT = 32;
var call, report;
function sequential(done) {
  var times = [], i = 0;
  function next() {
    var t0 = performance.now();
    call('{"uid":12345,"action":"ping"}', function () {
      if (i >= WARM) times.push(performance.now() - t0);
      if (++i < N + WARM) next(); else done(times);
    });
  }
  next();
}
var PIPELINED = 5 * N;
function pipelined(done) {
  var sent = 0, answered = 0, t0 = performance.now();
  function one() {
    if (sent >= PIPELINED) return;
    sent++;
    call('{"uid":12345,"action":"ping"}', function () {
      if (++answered === PIPELINED) done(performance.now() - t0); else one();
    });
  }
  for (var k = 0; k < INFLIGHT; k++) one();
}
function run() {
  sequential(function (times) {
    pipelined(function (total) {
      report(JSON.stringify({sequential: times, pipelinedMs: total, count: PIPELINED}));
    });
  });
}
window.addEventListener('load', function () {
  if (location.hash.indexOf('#cef') === 0) {
    call = function (data, cb) { cefQuery({request: 'echo:' + data, onSuccess: cb}); };
    report = function (text) { cefQuery({request: 'result:' + text}); };
    run();
  } else {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var echo = channel.objects.echo;
      call = function (data, cb) { echo.echo(data, cb); };
      report = function (text) { echo.report(text); };
      run();
    });
  }
});
</script></head><body>bench</body></html>)";

// The page event of the bridge path: hands the data back, as a listener's answer would.
class EchoEvent : public ZRJSBridgeBaseEvent {
public:
    QString GetName() const override { return QStringLiteral("echo"); }
    QString Handle(const QString& queryId, const QString& request, const QString&) override {
        m_queryId = queryId;
        return request;
    }
};

class ResultEvent : public ZRJSBridgeBaseEvent {
public:
    QString GetName() const override { return QStringLiteral("result"); }
    QString Handle(const QString&, const QString& request, const QString&) override {
        result = request;
        return QString();
    }
    QString result;
};

}  // namespace

// The anchor's C++ side: a slot called over the page's QWebChannel.
class ChannelEcho : public QObject {
    Q_OBJECT
public:
    QString result;
public slots:
    QString echo(const QString& data) { return data; }
    void report(const QString& text) { result = text; }
};

namespace {

class Host : public testsupport::QuietBrowserDelegate {
public:
    void OnBrowserCreated(int id) override {
        bridge->SetBrowserId(id);
        browserId.store(id);
    }

    std::shared_ptr<CefJSBridge> bridge = std::make_shared<CefJSBridge>();
    std::atomic<int> browserId{0};
};

struct Figures {
    std::vector<double> times;  // sequential round trips, ms
    double guiCpuSeconds = 0;   // the GUI thread's CPU over this side's rounds
    long long queries = 0;      // queries of those rounds, warm-up included
    std::vector<double> pipelinedQps;
    std::vector<double> sequentialQps;
    double p50 = 0, p99 = 0, mean = 0;
    bool ok = false;
};

bool AddRound(const QString& json, Figures* f) {
    const QJsonObject root = QJsonDocument::fromJson(json.toUtf8()).object();
    std::vector<double> times;
    for (const QJsonValue& v : root.value("sequential").toArray()) times.push_back(v.toDouble());
    const double pipelinedMs = root.value("pipelinedMs").toDouble();
    const int count = root.value("count").toInt();
    if (times.empty() || pipelinedMs <= 0) return false;
    double sum = 0;
    for (double t : times) sum += t;
    f->sequentialQps.push_back(1000.0 * times.size() / sum);
    f->pipelinedQps.push_back(count * 1000.0 / pipelinedMs);
    f->times.insert(f->times.end(), times.begin(), times.end());
    return true;
}

// CPU time of the calling thread, s: the GUI thread's own share, whatever the other processes do.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Finish(Figures* f) {
    if (f->times.empty()) return;
    std::sort(f->times.begin(), f->times.end());
    double sum = 0;
    for (double t : f->times) sum += t;
    f->mean = sum / f->times.size();
    f->p50 = f->times[f->times.size() / 2];
    f->p99 = f->times[std::min(f->times.size() - 1, f->times.size() * 99 / 100)];
    f->ok = true;
}

}  // namespace

int main(int argc, char** argv) {
    const int roundTrips = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    testsupport::BrowserProcess process("", testsupport::BrowserProcess::Platform::KeepChosen);
    ZRCefAppHelper::Instance()->AppConfig();
    process.MakeApplication(argc, argv);
    ZRCefAppHelper::Instance()->Start();

    auto server = testsupport::LocalHttpServer::Start();
    if (!server) {
        std::fprintf(stderr, "no local server\n");
        return 1;
    }
    testsupport::Route route;
    route.body = kPage;
    route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    server->SetRoute("/bench.html", route);
    const std::string url = server->baseUrl() + "/bench.html";
    const int timeoutMs = 120000 + roundTrips * 20;

    // The bridge path.
    Host host;
    auto echo = std::make_shared<EchoEvent>();
    auto result = std::make_shared<ResultEvent>();
    host.bridge->RegisterEvent(echo);
    host.bridge->RegisterEvent(result);
    ZRCefAppHelper::Instance()->RegisterFilter(host.bridge);
    QWindow window;
    window.setGeometry(0, 0, 400, 300);
    window.show();
    if (CefKit_CreateBrowser(window.winId(), 0, 0, 400, 300, "about:blank", &host) != 0 ||
        !WaitFor([&] { return host.browserId.load() > 0; }, timeoutMs)) {
        std::fprintf(stderr, "no browser\n");
        return 1;
    }

    // The anchor: the same page over a bare QWebChannel.
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    client.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setSourceCode(QString::fromUtf8(client.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    QWebEngineProfile profile;  // off the record
    auto* page = new QWebEnginePage(&profile);
    page->scripts().insert(script);
    QWebChannel webChannel;
    ChannelEcho channelEcho;
    webChannel.registerObject(QStringLiteral("echo"), &channelEcho);
    page->setWebChannel(&webChannel);
    QWebEngineView view;
    view.setPage(page);
    view.resize(400, 300);
    view.show();

    Figures bridge, channel;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        const std::string query = "?round=" + std::to_string(r) + "#";
        result->result.clear();
        const std::string pageUrl = url + query + "cef:" + std::to_string(roundTrips);
        const long long queries = 200 + 6LL * roundTrips;  // warm-up, one at a time, 32 deep
        double cpu = ThreadCpuSeconds();
        CefKit_LoadURL(host.browserId.load(), pageUrl.c_str());
        ok = WaitFor([&] { return !result->result.isEmpty(); }, timeoutMs) &&
             AddRound(result->result, &bridge);
        bridge.guiCpuSeconds += ThreadCpuSeconds() - cpu;
        bridge.queries += queries;
        if (!ok) break;
        channelEcho.result.clear();
        cpu = ThreadCpuSeconds();
        page->load(
            QUrl(QString::fromStdString(url + query + "channel:" + std::to_string(roundTrips))));
        ok = WaitFor([&] { return !channelEcho.result.isEmpty(); }, timeoutMs) &&
             AddRound(channelEcho.result, &channel);
        channel.guiCpuSeconds += ThreadCpuSeconds() - cpu;
        channel.queries += queries;
    }
    view.setPage(nullptr);
    delete page;
    CefKit_CloseBrowser(host.browserId.load(), 1);
    ZRCefAppHelper::Instance()->UnregisterFilter(host.bridge);
    ZRCefAppHelper::Instance()->Release();
    Finish(&bridge);
    Finish(&channel);

    std::printf(
        "%d rounds, each %d round trips one at a time (after 200 warm-up) and %d with 32 "
        "in flight, the two sides taking turns\n",
        rounds, roundTrips, 5 * roundTrips);
    std::printf("%-28s %9s %9s %9s %12s %12s\n", "", "p50 ms", "p99 ms", "mean ms", "seq q/s",
                "32-deep q/s");
    auto row = [](const char* name, const Figures& f) {
        if (!f.ok) {
            std::printf("%-28s %s\n", name, "no result");
            return;
        }
        std::printf("%-28s %9.3f %9.3f %9.3f %12.0f %12.0f\n", name, f.p50, f.p99, f.mean,
                    Median(f.sequentialQps), Median(f.pipelinedQps));
    };
    row("cefQuery via page bridge", bridge);
    row("anchor: bare QWebChannel", channel);
    if (!ok || !bridge.ok || !channel.ok) return 1;
    // Page loads included; both sides load one page per round.
    std::printf("GUI thread CPU per query: bridge %.1f us, anchor %.1f us (ratio %.2f)\n",
                1e6 * bridge.guiCpuSeconds / bridge.queries,
                1e6 * channel.guiCpuSeconds / channel.queries,
                bridge.guiCpuSeconds / channel.guiCpuSeconds);
    std::printf(
        "ratio bridge/anchor: p50 %.2f (target <= 1.10), p99 %.2f (<= 1.30), "
        "32-in-flight throughput %.2f (>= 0.80)\n",
        bridge.p50 / channel.p50, bridge.p99 / channel.p99,
        Median(bridge.pipelinedQps) / Median(channel.pipelinedQps));
    return 0;
}

#include "bench_page_query.moc"
