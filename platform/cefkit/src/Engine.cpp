/*
 * Runs the browsers on the GUI thread and carries messages between their pages and the client. A
 * page's query is checked, given an id and passed to Library::Deliver; the client's answer comes
 * back through HandlePosted to Reply, which finds the page again by that id. A pending query is
 * recorded in queries_ by id and in byPage_ by the page's own numbers, and counted in
 * pendingPerBrowser_; the three change together, and Forget is the one way out of them. The
 * profile and cookie jar are made on first need, and Shutdown deletes them only after the
 * browsers.
 */
#include "Engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QWebEngineProfile>
#include <algorithm>
#include <vector>

#include "Browser.h"
#include "CookieJar.h"
#include "PageText.h"
#include "UpdateBridge.h"
#include "ketu/os/settings.h"

namespace cefkit {

namespace {

constexpr int kMaxRequestBytes = 16 * 1024 * 1024;
constexpr size_t kMaxPendingPerBrowser = 4096;

bool ParseInt(const std::string& text, long long* value) {
    if (text.empty() || text.size() > 19) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    // A lone minus sign is refused here; for "-5" the digits are checked from index 1.
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return false;
    }
    *value = std::stoll(text);
    return true;
}

// The first choice that is not empty wins: the configured folder as it stands, then the
// application data folder, then one under the home directory. Only the last two get "/browser"
// added, so a configured "/data/p" leads to "/data/p/storage" and "/data/p/cache".
QString ProfileFolder() {
    const std::string configured = ketu::os::GetSetting("cefkit.profile_dir", "");
    if (!configured.empty()) return QString::fromStdString(configured);
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share/KetuLumaro");
    return base + QStringLiteral("/browser");
}

}  // namespace

Engine::Engine(const Config& config) : config_(config) {}

Engine::~Engine() {
    Shutdown();
}

// Made on the first call and kept until Shutdown. The cookie jar is made in the same step, so
// cookies_ stays null until this has run.
QWebEngineProfile* Engine::profile() {
    if (profile_) return profile_;
    if (config_.persistentProfile) {
        const QString folder = ProfileFolder();
        QDir().mkpath(folder);
        profile_ = new QWebEngineProfile(QStringLiteral("cefkit"), this);
        profile_->setPersistentStoragePath(folder + QStringLiteral("/storage"));
        profile_->setCachePath(folder + QStringLiteral("/cache"));
        profile_->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        // ForcePersistentCookies saves session cookies to disk as well, so they outlive a restart;
        // AllowPersistentCookies saves only those marked persistent.
        profile_->setPersistentCookiesPolicy(config_.persistSessionCookies
                                                 ? QWebEngineProfile::ForcePersistentCookies
                                                 : QWebEngineProfile::AllowPersistentCookies);
        Log(kLogInfo, "browser profile in " + folder.toStdString());
    } else {
        profile_ = new QWebEngineProfile(this);  // off the record
    }
    // Looked at only while the profile is being made, so later calls do not empty the cache again.
    if (QCoreApplication::arguments().contains(QStringLiteral("--clearcache"))) {
        Log(kLogInfo, "clearing the browser's HTTP cache");
        profile_->clearHttpCache();
    }
    cookies_ = new CookieJar(profile_->cookieStore(), this);
    return profile_;
}

Browser* Engine::Find(int id) const {
    auto it = browsers_.find(id);
    return it == browsers_.end() ? nullptr : it->second;
}

bool Engine::CreateBrowser(int id, std::shared_ptr<DelegateSlot> slot, WId parent,
                           const QRect& devicePixels, const QString& url) {
    profile();
    // Frame numbers come from one counter for the whole engine, so a browser never gets the number
    // of an earlier one.
    auto* browser = new Browser(this, id, ++lastFrameId_, slot);
    if (!browser->Attach(parent, devicePixels)) {
        Log(kLogError, "no window with handle " + std::to_string(parent) + " for browser " +
                           std::to_string(id));
        // The browser is not in browsers_ yet and the delegate has heard nothing, so undoing takes
        // only the deletion and the release of the slot the library holds for this id.
        delete browser;
        Library::Get().ForgetBrowser(id);
        return false;
    }
    browsers_[id] = browser;
    connect(browser, &Browser::gone, this, [this](int gone) { Remove(gone, true); });
    // Queued before Load: the dispatcher keeps its order, so the delegate hears of the creation
    // before anything that loading queues.
    Library::Get().CallDelegate(slot, [id](ZRCefDelegate* d) { d->OnBrowserCreated(id); });
    browser->Load(url);
    return true;
}

void Engine::LoadUrl(int id, const QString& url) {
    if (Browser* b = Find(id)) b->Load(url);
}

void Engine::Resize(int id, const QRect& devicePixels) {
    if (Browser* b = Find(id)) b->Resize(devicePixels);
}

void Engine::Navigate(int id, int what) {
    Browser* b = Find(id);
    if (!b) return;
    if (what == 0) b->GoBack();
    if (what == 1) b->GoForward();
    if (what == 2) b->Refresh();
}

// An id of -1 closes every browser. With force the delegate gets neither OnBeforeClose nor
// OnBrowserClosed.
void Engine::CloseBrowser(int id, bool force) {
    // The ids are collected first because Remove erases from browsers_, which would invalidate the
    // iterator of a loop over it.
    std::vector<int> ids;
    for (const auto& entry : browsers_) {
        if (id == -1 || entry.first == id) ids.push_back(entry.first);
    }
    for (int each : ids) Remove(each, !force);
}

// Does nothing for an id already removed, so a second close or a late gone signal is harmless. The
// queries end before Close, while the page can still be sent their failure.
void Engine::Remove(int id, bool notify) {
    Browser* b = Find(id);
    if (!b) return;
    EndQueries(b, 0, "browser closed");
    b->Close();
    browsers_.erase(id);
    if (notify) {
        Library::Get().CallDelegate(b->slot(), [id](ZRCefDelegate* d) {
            d->OnBeforeClose(id);
            d->OnBrowserClosed(id);
        });
    }
    Library::Get().ForgetBrowser(id);
    // Remove may be running inside the browser's own gone signal, so the object must live until
    // control is back in the event loop.
    b->deleteLater();
}

// Can run twice, as the destructor calls it again: by then there are no browsers and both pointers
// are null.
void Engine::Shutdown() {
    CloseBrowser(-1, true);
    // The profile may go only after its pages: run the deferred deletions now, the event
    // loop has ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The jar works on the cookie store that belongs to the profile, so it goes first.
    delete cookies_;
    cookies_ = nullptr;
    delete profile_;
    profile_ = nullptr;
}

// ---- Messages posted by the client ----

void Engine::HandlePosted(const IncomingMessage& message) {
    switch (message.type) {
        case CEFKIT_MSG_UPDATE_CHECK:
        case CEFKIT_MSG_UPDATE_ACCEPTED:
        case CEFKIT_MSG_UPDATE_DOWNLOAD_FAILED:
        case CEFKIT_MSG_UPDATE_DOWNLOAD_SUCCEEDED:
        case CEFKIT_MSG_UPDATE_DECLINED:
            UpdateBridge::Get().OnClientMessage(message.type);
            return;
        case CEFKIT_MSG_QUERY_REPLY:
            Reply(message);
            return;
        case CEFKIT_MSG_RUN_SCRIPT:
            if (Browser* b = FindTarget(message.name)) {
                b->RunScript(QString::fromStdString(message.data));
            } else {
                Log(kLogInfo, "script for unknown target " + message.name + " dropped");
            }
            return;
        case CEFKIT_MSG_PAGE_CALLBACK:
            CallPageFunction(message, false);
            return;
        case CEFKIT_MSG_PAGE_CALLBACK_WITH_SIZE:
            CallPageFunction(message, true);
            return;
        case CEFKIT_MSG_COOKIE_GET:
            // The client may send a cookie message before any browser exists; this call makes sure
            // that cookies_ is set.
            profile();
            cookies_->Read(message.name, message.number2);
            return;
        case CEFKIT_MSG_COOKIE_SET:
            profile();
            cookies_->Set(message.name, message.data);
            return;
        case CEFKIT_MSG_COOKIE_DELETE:
            profile();
            cookies_->Delete(message.name, message.data);
            return;
        case CEFKIT_MSG_COOKIE_COPY:
            profile();
            cookies_->Copy(message.name, message.data);
            return;
        default:
            Log(kLogInfo, "message " + std::to_string(message.type) + " is not for the library");
    }
}

// Accepts "12" for browser 12, or "12_5" for browser 12 only while its frame number is 5. A
// malformed target, an unknown browser or another frame number gives null.
Browser* Engine::FindTarget(const std::string& target) const {
    long long browserId = 0;
    const size_t split = target.find('_');
    if (split == std::string::npos) {
        return ParseInt(target, &browserId) ? Find(static_cast<int>(browserId)) : nullptr;
    }
    long long frameId = 0;
    if (!ParseInt(target.substr(0, split), &browserId) ||
        !ParseInt(target.substr(split + 1), &frameId)) {
        return nullptr;
    }
    Browser* b = Find(static_cast<int>(browserId));
    return b && b->frameId() == frameId ? b : nullptr;
}

void Engine::CallPageFunction(const IncomingMessage& message, bool withSize) {
    Browser* b = FindTarget(message.name);
    if (!b) {
        Log(kLogInfo, "callback for unknown target " + message.name + " dropped");
        return;
    }
    const QString data = QString::fromStdString(message.data);
    // Only the first colon separates name and text: "app.done:a:b" calls app.done with "a:b".
    // Without a colon the whole data is the name and the text is empty.
    const int colon = data.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? data : data.left(colon);
    const QString text = colon < 0 ? QString() : data.mid(colon + 1);
    const QString call = PageFunctionCall(name, text, withSize ? &message.number1 : nullptr);
    if (call.isEmpty()) {
        Log(kLogWarning, "callback name is not a page function path; dropped");
        return;
    }
    b->RunScript(call);
}

// Takes the query out of all three maps; the iterator is invalid afterwards. A count that falls to
// zero is erased, because Reply reads a missing entry as nothing pending.
void Engine::Forget(std::unordered_map<std::string, PendingQuery>::iterator it) {
    const PendingQuery& q = it->second;
    byPage_.erase(PageKey{q.browserId, q.doc, q.localId});
    auto count = pendingPerBrowser_.find(q.browserId);
    if (count != pendingPerBrowser_.end() && --count->second == 0) pendingPerBrowser_.erase(count);
    // Must come last: q refers into this entry and its fields serve as keys above.
    queries_.erase(it);
}

void Engine::Reply(const IncomingMessage& message) {
    auto it = queries_.find(message.name);
    if (it == queries_.end()) {
        Log(kLogDebug, "reply to ended query " + message.name + " dropped");
        return;
    }
    // A copy, since Forget destroys the entry while its fields are still needed below.
    const PendingQuery query = it->second;
    // A one-shot query ends with its first reply. A persistent one stays open for as long as
    // number1 is 0, and any other value ends it.
    if (!query.persistent || message.number1 != 0) Forget(it);
    Browser* b = Find(query.browserId);
    if (b && !b->closed()) {
        // With no other query of the browser pending, no other answer is on its way.
        const bool last = pendingPerBrowser_.find(query.browserId) == pendingPerBrowser_.end();
        b->Reply(query.doc, query.localId, message.number1, QString::fromStdString(message.data),
                 last);
    }
}

// ---- The page's side ----

void Engine::OnPageQuery(Browser* browser, int doc, int localId, const QString& request,
                         bool persistent) {
    if (localId <= 0) return;
    const PageKey key{browser->id(), doc, localId};
    if (byPage_.count(key)) return;  // the same query again
    QByteArray text = request.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 9,000,000 characters of two bytes each make
    // 18,000,000, above the 16,777,216 allowed.
    if (text.size() > kMaxRequestBytes) {
        browser->Reply(doc, localId, -1, QStringLiteral("request too large"));
        return;
    }
    size_t& pendingHere = pendingPerBrowser_[browser->id()];
    // With 4096 queries pending the next is refused. The page gets its failure at once, and the
    // client never hears of the query.
    if (pendingHere >= kMaxPendingPerBrowser) {
        browser->Reply(doc, localId, -1, QStringLiteral("too many pending queries"));
        return;
    }
    PendingQuery query;
    query.browserId = browser->id();
    query.doc = doc;
    query.localId = localId;
    query.persistent = persistent;
    // The serial is shared by all browsers and only grows, so it keeps ids distinct and also
    // records the order of asking for EndQueries.
    query.serial = ++lastQuerySerial_;
    std::string id = browser->queryIdPrefix();
    id += std::to_string(query.serial);
    ++pendingHere;
    // Both maps take their copy of the id before it is moved into the message below.
    byPage_.emplace(key, id);
    queries_.emplace(id, query);
    IncomingMessage message;
    message.type = CEFKIT_MSG_QUERY;
    message.name = std::move(id);
    message.data.assign(text.constData(), size_t(text.size()));
    Library::Get().Deliver(std::move(message));
}

void Engine::OnPageCancel(Browser* browser, int doc, int localId) {
    auto found = byPage_.find(PageKey{browser->id(), doc, localId});
    if (found == byPage_.end()) return;
    // Every key in byPage_ has its entry in queries_, so this lookup needs no check of its own.
    auto it = queries_.find(found->second);
    IncomingMessage message;
    message.type = CEFKIT_MSG_QUERY_CANCELED;
    // The name is copied before Forget, which erases the string it comes from.
    message.name = it->first;
    Forget(it);
    Library::Get().Deliver(std::move(message));
}

void Engine::EndQueries(Browser* browser, int doc, const char* why) {
    // Gathered first, since Forget erases from queries_ and would upset a loop over it. Each pair
    // holds its own copy of the id, still usable once the entry is gone.
    std::vector<std::pair<quint64, std::string>> ended;
    for (const auto& entry : queries_) {
        const PendingQuery& q = entry.second;
        if (q.browserId == browser->id() && (doc == 0 || q.doc == doc)) {
            ended.emplace_back(q.serial, entry.first);
        }
    }
    // The map has no useful order. Sorting by serial sends the cancellations in the order the
    // queries were asked, with 9 before 10, which sorting the ids as text would not ensure.
    std::sort(ended.begin(), ended.end());
    const QString reason = QString::fromLatin1(why);
    for (const auto& each : ended) {
        // The page hears of the end too, should its document still run.
        auto it = queries_.find(each.second);
        if (!browser->closed()) browser->Reply(it->second.doc, it->second.localId, -1, reason);
        Forget(it);
        IncomingMessage message;
        message.type = CEFKIT_MSG_QUERY_CANCELED;
        message.name = each.second;
        Library::Get().Deliver(std::move(message));
    }
    if (!ended.empty()) {
        Log(kLogDebug, std::to_string(ended.size()) + " queries of browser " +
                           std::to_string(browser->id()) + " ended: " + why);
    }
}

void Engine::OnPageAction(Browser* browser, const QString& kind, const QString& text, int number) {
    // With page actions switched off, every kind is ignored without a reply to the page. When they
    // are on, the two class room kinds go to the browser's delegate and the others become messages
    // for the client's handler.
    if (!config_.pageActions) return;
    IncomingMessage message;
    if (kind == QLatin1String("screenshot")) {
        message.type = CEFKIT_MSG_PAGE_SCREENSHOT;
    } else if (kind == QLatin1String("captureImage")) {
        message.type = CEFKIT_MSG_PAGE_RAW_IMAGE;
    } else if (kind == QLatin1String("openExternal")) {
        // Only web and mail addresses leave for the system's handlers.
        const QUrl url(text, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
             scheme != QLatin1String("mailto"))) {
            Log(kLogWarning, "page asked to open a URL that is not http, https or mailto; refused");
            return;
        }
        message.type = CEFKIT_MSG_PAGE_OPEN_URL;
        // The client gets the text as the page wrote it; the parsed URL serves only for the check.
        message.data = text.toUtf8().toStdString();
    } else if (kind == QLatin1String("systemInfo")) {
        message.type = CEFKIT_MSG_SYSTEM_INFO_TIMER;
        message.number1 = number;
    } else if (kind == QLatin1String("enterClassRoom")) {
        // An empty text stands for the browser's current address. It is held as a std::string
        // because the delegate call runs later on the dispatcher, and the pointer passed there is
        // valid only during that call.
        const std::string url = (text.isEmpty() ? browser->url() : text).toUtf8().toStdString();
        const int id = browser->id();
        Library::Get().CallDelegate(browser->slot(), [id, number, url](ZRCefDelegate* d) {
            d->OnEnterClassRoom(id, number, url.c_str());
        });
        return;
    } else if (kind == QLatin1String("exitClassRoom")) {
        Library::Get().CallDelegate(browser->slot(),
                                    [](ZRCefDelegate* d) { d->OnExitClassRoom(); });
        return;
    } else {
        return;
    }
    Library::Get().Deliver(std::move(message));
}

}  // namespace cefkit
