/*
 * Keeps a copy in memory of the web engine's cookies, so that they can be searched without asking
 * the store. The copy is fed by the store's added and removed signals and by the class's own
 * writes, which go to the store and change the copy at once. Since the store reports those writes
 * later, they are noted under the cookie's key, and the signal handlers use the notes to tell the
 * echo of an older write from a new change. Reads wait until the stored cookies have begun to
 * arrive or a timer runs out, and are answered by a message through the library.
 */
#include "CookieJar.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QWebEngineCookieStore>
#include <algorithm>

#include "Library.h"

namespace cefkit {

namespace {

// How long the first read waits for the stored cookies when the store reports none.
constexpr int kLoadWaitMs = 1000;
// Age at which a noted write stops counting as unconfirmed; until then it holds back store reports
// about the same cookie.
constexpr qint64 kExpectMs = 5000;

// Name, domain and path identify a cookie, the value does not, so two writes that replace each
// other share one key. The newline keeps the parts apart: "ab" + "c" and "a" + "bc" give different
// keys.
QByteArray KeyOf(const QNetworkCookie& c) {
    return c.name() + '\n' + c.domain().toLower().toUtf8() + '\n' + c.path().toUtf8();
}

bool IsIp(const QString& host) {
    return !QHostAddress(host).isNull();
}

bool DomainMatches(const QString& cookieDomain, const QString& host) {
    const QString domain = cookieDomain.toLower();
    if (domain.startsWith(QLatin1Char('.'))) {
        const QString bare = domain.mid(1);
        return host == bare || host.endsWith(QLatin1Char('.') + bare);
    }
    return host == domain;
}

bool PathMatches(const QString& cookiePath, const QString& requestPath) {
    const QString c = cookiePath.isEmpty() ? QStringLiteral("/") : cookiePath;
    const QString r = requestPath.isEmpty() ? QStringLiteral("/") : requestPath;
    if (r == c) return true;
    if (!r.startsWith(c)) return false;
    // Here the request path is longer than the cookie path, so the index is in range. The prefix
    // must end at a slash: "/a" covers "/a/b" but not "/ab".
    return c.endsWith(QLatin1Char('/')) || r.at(c.size()) == QLatin1Char('/');
}

// RFC 6265 default-path of a URL.
QString DefaultPath(const QUrl& url) {
    const QString path = url.path();
    if (!path.startsWith(QLatin1Char('/'))) return QStringLiteral("/");
    const int last = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a", while "/a" has its last slash at 0 and gives "/".
    return last <= 0 ? QStringLiteral("/") : path.left(last);
}

// A name or value that would add attributes or break the cookie line.
bool IsCookieText(const QByteArray& text, bool name) {
    for (const char c : text) {
        // Where char is signed, bytes of UTF-8 text from 0x80 up would be negative and fail the
        // control character test below.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ';') return false;
        // Only a name is barred from holding these: the first "=" ends the name, while a value may
        // contain more of them.
        if (name && (c == '=' || c == ' ' || c == '\t')) return false;
    }
    return true;
}

// Gives an empty QUrl for whatever is not http or https with a host; callers detect that with
// isValid().
QUrl ParseUrl(const std::string& text) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return QUrl();
    }
    return url;
}

// Uses the field names that Set() reads, so an answer can be handed back as input. A session
// cookie has no "expires".
QJsonObject ToJson(const QNetworkCookie& c) {
    QJsonObject o;
    o[QStringLiteral("name")] = QString::fromUtf8(c.name());
    o[QStringLiteral("value")] = QString::fromUtf8(c.value());
    o[QStringLiteral("domain")] = c.domain();
    o[QStringLiteral("path")] = c.path().isEmpty() ? QStringLiteral("/") : c.path();
    o[QStringLiteral("secure")] = c.isSecure();
    o[QStringLiteral("httponly")] = c.isHttpOnly();
    o[QStringLiteral("session")] = c.isSessionCookie();
    if (!c.isSessionCookie()) {
        o[QStringLiteral("expires")] = static_cast<double>(c.expirationDate().toSecsSinceEpoch());
    }
    return o;
}

}  // namespace

CookieJar::CookieJar(QWebEngineCookieStore* store, QObject* parent)
    : QObject(parent), store_(store) {
    // Connected before the load is requested, so that no stored cookie is reported unheard.
    connect(store_, &QWebEngineCookieStore::cookieAdded, this, &CookieJar::OnAdded);
    connect(store_, &QWebEngineCookieStore::cookieRemoved, this, &CookieJar::OnRemoved);
    readyTimer_.setSingleShot(true);
    connect(&readyTimer_, &QTimer::timeout, this, &CookieJar::MarkReady);
    readyTimer_.start(kLoadWaitMs);
    store_->loadAllCookies();
}

CookieJar::~CookieJar() {
    if (store_) store_->disconnect(this);
}

// Creates the list when the key has none, so callers erase the key again once the list is empty.
// New notes go to the back, which keeps the oldest in front.
std::deque<CookieJar::Expected>& CookieJar::Outstanding(const QByteArray& key) {
    std::deque<Expected>& list = outstanding_[key];
    // A write the store refused is never confirmed: forget it after a while.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!list.empty() && now - list.front().at > kExpectMs) list.pop_front();
    return list;
}

void CookieJar::OnAdded(const QNetworkCookie& cookie) {
    // Deferred to the event loop so that cookies reported in the same burst enter the copy before
    // waiting reads are answered. Further shots do nothing once ready_ is set.
    if (!ready_) QTimer::singleShot(0, this, &CookieJar::MarkReady);  // the load arrives at once
    const QByteArray key = KeyOf(cookie);
    std::deque<Expected>& list = Outstanding(key);
    auto match = std::find_if(list.begin(), list.end(), [&](const Expected& e) {
        return !e.removal && e.value == cookie.value();
    });
    // The report confirms this write, and earlier ones are no longer awaited. After writes of 1
    // and then 2, the report of 1 leaves the note for 2, so the copy keeps 2; the report of 2
    // empties the list and the store's own version is taken over.
    if (match != list.end()) list.erase(list.begin(), match + 1);
    if (!list.empty()) return;  // a later write of ours stands
    outstanding_.erase(key);
    Erase(cookie);
    cookies_.push_back(cookie);
}

void CookieJar::OnRemoved(const QNetworkCookie& cookie) {
    const QByteArray key = KeyOf(cookie);
    std::deque<Expected>& list = Outstanding(key);
    if (!list.empty()) {
        auto removal =
            std::find_if(list.begin(), list.end(), [](const Expected& e) { return e.removal; });
        // A removal note in front is confirmed by this report. With a value note in front, the
        // report is taken as the old cookie making way for that write: the note stays, and the
        // copy already holds the new value.
        if (removal != list.end() && removal == list.begin()) list.pop_front();
        if (list.empty()) outstanding_.erase(key);
        return;
    }
    outstanding_.erase(key);
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
        // The value must agree too: a late report about an old value must not take away the cookie
        // that has replaced it.
        if (it->hasSameIdentifier(cookie) && it->value() == cookie.value()) {
            cookies_.erase(it);
            return;
        }
    }
}

void CookieJar::MarkReady() {
    if (ready_) return;
    ready_ = true;
    readyTimer_.stop();
    // The list is moved out before the loop, and ready_ is already set, so a read made meanwhile
    // is answered directly instead of changing the list being walked.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& each : waiting) Answer(each.first, each.second);
}

void CookieJar::Erase(const QNetworkCookie& cookie) {
    cookies_.erase(
        std::remove_if(cookies_.begin(), cookies_.end(),
                       [&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); }),
        cookies_.end());
}

// Returns copies, so callers may change the jar while they walk the result. With anyPath the URL's
// path is ignored.
std::vector<QNetworkCookie> CookieJar::Matching(const QUrl& url, bool anyPath) const {
    std::vector<QNetworkCookie> found;
    const QString host = url.host().toLower();
    const bool secure = url.scheme().toLower() == QLatin1String("https");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie& c : cookies_) {
        if (!DomainMatches(c.domain(), host)) continue;
        if (!anyPath && !PathMatches(c.path(), url.path())) continue;
        if (c.isSecure() && !secure) continue;
        // Expired cookies are only passed over here; they stay in the copy until a removal report
        // or a new write.
        if (!c.isSessionCookie() && c.expirationDate() <= now) continue;
        found.push_back(c);
    }
    // Longer paths first, as a request would carry them.
    std::stable_sort(found.begin(), found.end(),
                     [](const QNetworkCookie& a, const QNetworkCookie& b) {
                         return a.path().size() > b.path().size();
                     });
    return found;
}

void CookieJar::Read(const std::string& url, int tag) {
    if (!ready_) {
        waiting_.emplace_back(url, tag);
        return;
    }
    Answer(url, tag);
}

// A bad URL still gets a message, with an empty array, so the asker is not left waiting for its
// tag.
void CookieJar::Answer(const std::string& url, int tag) {
    QJsonArray array;
    const QUrl parsed = ParseUrl(url);
    if (parsed.isValid()) {
        for (const QNetworkCookie& c : Matching(parsed, false)) array.append(ToJson(c));
    } else {
        Log(kLogInfo, "cookies asked for a URL that is not http or https: answered empty");
    }
    IncomingMessage message;
    message.type = CEFKIT_MSG_COOKIE_VALUES;
    message.name = url;
    message.data = QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
    message.number2 = tag;
    Library::Get().Deliver(std::move(message));
}

// Needs an origin that ParseUrl() accepted. A refusal returns false before either the store or the
// copy is touched.
bool CookieJar::Write(QNetworkCookie cookie, const QUrl& origin) {
    const QString host = origin.host().toLower();
    if (cookie.name().isEmpty() || !IsCookieText(cookie.name(), true) ||
        !IsCookieText(cookie.value(), false)) {
        Log(kLogWarning, "cookie with a bad name or value refused");
        return false;
    }
    if (cookie.isSecure() && origin.scheme().toLower() != QLatin1String("https")) {
        Log(kLogInfo, "secure cookie for a plain http origin refused");
        return false;
    }
    // The domain as the store will keep it: none = this host only; an attribute must cover the
    // host and makes a domain cookie, except for an address.
    QString domain = cookie.domain().toLower();
    if (domain.startsWith(QLatin1Char('.'))) domain = domain.mid(1);
    QString stored = host;
    if (!domain.isEmpty()) {
        if (host != domain && !host.endsWith(QLatin1Char('.') + domain)) {
            Log(kLogInfo, "cookie domain does not cover the URL's host; refused");
            return false;
        }
        if (!IsIp(domain)) stored = QLatin1Char('.') + domain;
    }
    // Set before the key is built, since the path is part of it and must agree with the one the
    // store reports.
    if (cookie.path().isEmpty()) cookie.setPath(DefaultPath(origin));
    store_->setCookie(cookie, origin);

    // The copy gets the domain in its stored form, while the store was given the cookie's own
    // domain attribute to work from.
    QNetworkCookie model = cookie;
    model.setDomain(stored);
    const QByteArray key = KeyOf(model);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Erase(model);
    if (!model.isSessionCookie() && model.expirationDate() <= QDateTime::currentDateTimeUtc()) {
        Outstanding(key).push_back(Expected{true, QByteArray(), now});  // an expired write deletes
    } else {
        Outstanding(key).push_back(Expected{false, model.value(), now});
        cookies_.push_back(model);
    }
    return true;
}

void CookieJar::Set(const std::string& url, const std::string& json) {
    const QUrl origin = ParseUrl(url);
    if (!origin.isValid()) {
        Log(kLogWarning, "cookies to set for a URL that is not http or https; dropped");
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    if (!document.isArray()) {
        Log(kLogWarning, "cookies to set are not a JSON array; dropped");
        return;
    }
    for (const QJsonValue& item : document.array()) {
        const QJsonObject o = item.toObject();
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue value = o.value(QStringLiteral("value"));
        // An item that is no object becomes an empty one and is skipped here too. A missing value
        // is allowed and gives an empty text.
        if (!name.isString() || !(value.isString() || value.isUndefined())) {
            Log(kLogInfo, "cookie entry without a text name or value skipped");
            continue;
        }
        QNetworkCookie cookie(name.toString().toUtf8(), value.toString().toUtf8());
        cookie.setDomain(o.value(QStringLiteral("domain")).toString());
        cookie.setPath(o.value(QStringLiteral("path")).toString());
        cookie.setSecure(o.value(QStringLiteral("secure")).toBool(false));
        cookie.setHttpOnly(o.value(QStringLiteral("httponly")).toBool(false));
        const QJsonValue expires = o.value(QStringLiteral("expires"));
        // Without a number the cookie stays a session cookie. A time in the past, such as 0 for
        // 1970, makes Write() delete the cookie.
        if (expires.isDouble()) {
            cookie.setExpirationDate(
                QDateTime::fromSecsSinceEpoch(static_cast<qint64>(expires.toDouble()), Qt::UTC));
        }
        // The result is not used: a refused cookie does not stop the ones after it.
        Write(cookie, origin);
    }
}

void CookieJar::Delete(const std::string& url, const std::string& json) {
    const QUrl origin = ParseUrl(url);
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    if (!origin.isValid() || !document.isArray()) {
        Log(kLogWarning, "cookie deletion without an http URL or a JSON array of names; dropped");
        return;
    }
    QSet<QByteArray> names;
    for (const QJsonValue& item : document.array()) {
        if (item.isString()) names.insert(item.toString().toUtf8());
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QUrl anyScheme = origin;
    anyScheme.setScheme(QStringLiteral("https"));  // secure ones go too
    // The URL's path plays no part: a listed name is deleted under every path the host has it.
    for (const QNetworkCookie& c : Matching(anyScheme, true)) {
        if (!names.contains(c.name())) continue;
        store_->deleteCookie(c);  // the store finds it by the cookie's own domain and path
        Outstanding(KeyOf(c)).push_back(Expected{true, QByteArray(), now});
        Erase(c);
    }
}

// Takes the cookies a request to the source would carry, so those bound to other paths stay
// behind. Paths and expiry are kept, and Write() refuses secure cookies when the target is plain
// http.
void CookieJar::Copy(const std::string& from, const std::string& to) {
    const QUrl source = ParseUrl(from);
    const QUrl target = ParseUrl(to);
    if (!source.isValid() || !target.isValid()) {
        Log(kLogWarning, "cookie copy needs two http or https URLs; dropped");
        return;
    }
    for (QNetworkCookie c : Matching(source, false)) {
        // A domain cookie becomes one of the target's domain, a host cookie one of its host.
        c.setDomain(c.domain().startsWith(QLatin1Char('.')) ? target.host() : QString());
        Write(c, target);
    }
}

}  // namespace cefkit
