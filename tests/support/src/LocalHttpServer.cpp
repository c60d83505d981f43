/*
 * Runs a Python HTTP server as a child process and steers it from the tests. The server reports
 * its ports on stdout at start; after that, each command is a separate HTTP request to the control
 * port on loopback. Routes and generated files go out as JSON built here by hand, and the recorded
 * requests come back as JSON read by the small parser, with bodies in Base64 so that arbitrary
 * bytes survive. Failures on the control connection show up as status 0 and reach callers as false
 * or an empty list, not as exceptions.
 */
#include "testsupport/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "testsupport/ChildProcess.h"

namespace testsupport {

namespace {

// Applies to each line read during start, not to the start as a whole.
constexpr std::chrono::seconds kStartTimeout(30);
constexpr std::chrono::seconds kControlTimeout(10);

// ---- Base64 (the control interface carries bodies as Base64) ----

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as 24 bits and writes them as four 6-bit digits, so "Man" becomes
// "TWFu". The reserved size rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8
// characters.
std::string Base64Encode(const std::string& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // Without the casts to uint8_t, bytes from 0x80 up could be sign-extended and spoil the
        // bits of their neighbours.
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    // One or two bytes are left. "M" gives "TQ==" and "Ma" gives "TWE=", so the length stays a
    // multiple of four.
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Base64Decode(const std::string& in) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        // strchr also finds the terminating zero of the alphabet, so a zero byte has to be ruled
        // out first.
        const char* p = c ? std::strchr(kBase64Alphabet, c) : nullptr;
        if (!p) continue;  // padding and line breaks
        // Old bits simply fall off the top of acc; only the lowest ones counted by bits matter.
        // For "TWE=", T and W make 12 bits and yield 'M' with 4 left, E makes 10 and yields 'a',
        // and the last 2 are dropped.
        acc = (acc << 6) | uint32_t(p - kBase64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// ---- Minimal JSON: what the control interface sends back ----

struct Json {
    // The type tells which field below holds the value; the others keep their defaults.
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // With duplicate names the first one wins. A value that is no object has no members and gives
    // null, and the pointer is valid only as long as this value is.
    const Json* member(const std::string& name) const {
        for (const auto& m : members)
            if (m.first == name) return &m.second;
        return nullptr;
    }
    // A missing member and one of another type both read as empty text.
    std::string memberText(const std::string& name) const {
        const Json* m = member(name);
        return m && m->type == String ? m->text : std::string();
    }
};

// Recursive descent over one text, with pos_ as the only state. The text is held by reference and
// must outlive the parser. Malformed input ends in an exception derived from std::exception, which
// the callers catch.
class JsonParser {
public:
    explicit JsonParser(const std::string& s) : s_(s) {}

    Json ParseDocument() {
        Json v = ParseValue();
        SkipSpace();
        // Without this check, a complete value followed by other text would be accepted.
        if (pos_ != s_.size()) throw std::runtime_error("trailing characters");
        return v;
    }

private:
    void SkipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    // Skips white space first, so callers get the next meaningful character; pos_ stays on it.
    char Peek() {
        SkipSpace();
        if (pos_ >= s_.size()) throw std::runtime_error("unexpected end");
        return s_[pos_];
    }
    void Expect(char c) {
        if (Peek() != c) throw std::runtime_error(std::string("expected ") + c);
        ++pos_;
    }
    // Moves forward only on a match, so the alternatives can be tried one after another from the
    // same place.
    bool Literal(const char* word) {
        const size_t n = std::strlen(word);
        if (s_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }

    Json ParseValue() {
        Json v;
        // Peek leaves pos_ on the first character of the value, which alone decides the branch.
        const char c = Peek();
        if (c == '{') {
            v.type = Json::Object;
            ++pos_;
            if (Peek() == '}') {
                ++pos_;
                return v;
            }
            for (;;) {
                // After a comma another name must follow, so {"a":1,} is refused by the quote
                // check in ParseString.
                std::string name = ParseString();
                Expect(':');
                v.members.emplace_back(std::move(name), ParseValue());
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.type = Json::Array;
            ++pos_;
            if (Peek() == ']') {
                ++pos_;
                return v;
            }
            for (;;) {
                v.items.push_back(ParseValue());
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.type = Json::String;
            v.text = ParseString();
            return v;
        }
        if (Literal("true")) {
            v.type = Json::Bool;
            v.boolean = true;
            return v;
        }
        if (Literal("false")) {
            v.type = Json::Bool;
            return v;
        }
        if (Literal("null")) return v;
        const char* begin = s_.c_str() + pos_;
        // strtod reports through end how far it read. If it did not move, the text is no number;
        // otherwise pos_ advances by the same distance.
        char* end = nullptr;
        v.number = std::strtod(begin, &end);
        if (end == begin) throw std::runtime_error("bad value");
        pos_ += static_cast<size_t>(end - begin);
        v.type = Json::Number;
        return v;
    }

    unsigned Hex4() {
        if (pos_ + 4 > s_.size()) throw std::runtime_error("short escape");
        // stoul throws by itself when no hex digit is found.
        const unsigned v = static_cast<unsigned>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
        pos_ += 4;
        return v;
    }

    // The first byte tells the length and each further byte carries six bits. U+20AC takes the
    // three-byte branch and becomes E2 82 AC.
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    std::string ParseString() {
        Expect('"');
        std::string out;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            // This break leaves the loop, so a backslash at the very end counts as an unterminated
            // string; the breaks further down only leave the switch.
            if (pos_ >= s_.size()) break;
            const char e = s_[pos_++];
            switch (e) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = Hex4();
                    // Characters above U+FFFF arrive as two escapes, a surrogate pair. D83D and
                    // DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is then written as
                    // one four-byte sequence.
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        const unsigned low = Hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                // Quote, backslash and slash stand for themselves after a backslash.
                default:
                    out += e;
                    break;
            }
        }
        throw std::runtime_error("unterminated string");
    }

    const std::string& s_;
    size_t pos_ = 0;
};

std::string JsonQuote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct ControlReply {
    int status = 0;
    std::string body;
};

// One request on a fresh connection ("Connection: close"); status 0 when it failed.
ControlReply ControlRequest(int port, const std::string& method, const std::string& target,
                            const std::string& body, std::chrono::milliseconds timeout) {
    // The status stays 0 until a whole reply has been read, so each early return below reports
    // failure.
    ControlReply reply;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return reply;
    }
    // Asking the server to close the connection lets the read loop take end of stream as the end
    // of the reply, without parsing a length.
    std::string request = method + " " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return reply;
        }
        sent += static_cast<size_t>(n);
    }
    // One deadline covers the whole reply, so a server that sends slowly cannot extend it piece by
    // piece.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string raw;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            close(fd);
            return reply;
        }
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            close(fd);
            return reply;
        }
        if (n == 0) break;
        raw.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    const size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return reply;
    const size_t space = raw.find(' ');
    // The code follows the first space: "HTTP/1.1 200 OK" gives 200.
    reply.status = std::atoi(raw.c_str() + space + 1);
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

}  // namespace

// Returns the first match, ignoring case. A missing header and an empty one look alike here;
// headerCount tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (EqualsNoCase(h.first, name)) return h.second;
    return std::string();
}

int RecordedRequest::headerCount(const std::string& name) const {
    int count = 0;
    for (const auto& h : headers)
        if (EqualsNoCase(h.first, name)) ++count;
    return count;
}

struct LocalHttpServer::Impl {
    ChildProcess process;
    Scheme scheme = Scheme::Http;
    int port = 0;
    int controlPort = 0;
    std::string certPath;

    bool PostJson(const std::string& what, const std::string& json) const {
        // Only status 200 counts as success; a failed connection has status 0 and gives false.
        return ControlRequest(controlPort, "POST", "/__control/" + what, json, kControlTimeout)
                   .status == 200;
    }
};

LocalHttpServer::LocalHttpServer() : impl_(new Impl) {}

LocalHttpServer::~LocalHttpServer() {
    // SIGTERM lets the server remove its certificate folder; ChildProcess kills it if late.
    if (impl_->process.pid() > 0) {
        kill(impl_->process.pid(), SIGTERM);
        impl_->process.Wait(std::chrono::seconds(5));
    }
}

std::unique_ptr<LocalHttpServer> LocalHttpServer::Start(Scheme scheme) {
    std::unique_ptr<LocalHttpServer> server(new LocalHttpServer);
    Impl& d = *server->impl_;
    d.scheme = scheme;
    std::vector<std::string> argv = {"python3",
                                     std::string(KETU_TEST_SUPPORT_DIR) + "/http_server.py"};
    if (scheme == Scheme::Https) argv.push_back("--https");
    if (!d.process.Start(argv)) return nullptr;
    std::string line;
    // The first line is the port by itself; then come lines such as "control=40002" in any order,
    // until "ready". Unknown lines are ignored.
    if (!d.process.ReadLine(line, kStartTimeout)) return nullptr;
    d.port = std::atoi(line.c_str());
    while (d.process.ReadLine(line, kStartTimeout) && line != "ready") {
        if (line.compare(0, 8, "control=") == 0) d.controlPort = std::atoi(line.c_str() + 8);
        if (line.compare(0, 5, "cert=") == 0) d.certPath = line.substr(5);
    }
    // If reading failed, line still holds something other than "ready". Returning null also
    // destroys server, whose destructor stops the child.
    if (line != "ready" || d.port <= 0 || d.controlPort <= 0) return nullptr;
    return server;
}

int LocalHttpServer::port() const {
    return impl_->port;
}

std::string LocalHttpServer::baseUrl() const {
    return std::string(impl_->scheme == Scheme::Https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string LocalHttpServer::caCertPath() const {
    return impl_->certPath;
}

Route JsonRoute(const std::string& body, int status) {
    Route route;
    route.status = status;
    route.body = body;
    route.headers = {{"Content-Type", "application/json"}};
    return route;
}

bool LocalHttpServer::SetRoute(const std::string& path, const Route& route) {
    std::string headers = "[";
    for (const auto& h : route.headers) {
        // A length above 1 means that an entry already follows the opening bracket, so a comma is
        // due.
        if (headers.size() > 1) headers += ",";
        headers += "[" + JsonQuote(h.first) + "," + JsonQuote(h.second) + "]";
    }
    headers += "]";
    // Path and headers are quoted as JSON text, while the body goes as Base64 because it may hold
    // bytes that are not valid text.
    const std::string json =
        "{\"path\":" + JsonQuote(path) + ",\"status\":" + std::to_string(route.status) +
        ",\"body\":\"" + Base64Encode(route.body) + "\",\"headers\":" + headers +
        ",\"chunked\":" + (route.chunked ? "true" : "false") +
        ",\"delayMs\":" + std::to_string(route.delayMs) +
        ",\"dropConnection\":" + (route.dropConnection ? "true" : "false") + "}";
    return impl_->PostJson("route", json);
}

bool LocalHttpServer::SetGeneratedFile(const std::string& path, long long size,
                                       long long bytesPerSecond, Ranges ranges) {
    const char* mode = ranges == Ranges::Honour   ? "honour"
                       : ranges == Ranges::Ignore ? "ignore"
                                                  : "refuse";
    return impl_->PostJson("file", "{\"path\":" + JsonQuote(path) +
                                       ",\"size\":" + std::to_string(size) +
                                       ",\"bytesPerSecond\":" + std::to_string(bytesPerSecond) +
                                       ",\"ranges\":\"" + mode + "\"}");
}

// An empty result can mean that nothing was recorded or that the control request failed.
std::vector<RecordedRequest> LocalHttpServer::Requests() const {
    std::vector<RecordedRequest> result;
    const ControlReply reply =
        ControlRequest(impl_->controlPort, "GET", "/__control/requests", "", kControlTimeout);
    if (reply.status != 200) return result;
    Json doc;
    try {
        doc = JsonParser(reply.body).ParseDocument();
    } catch (const std::exception&) {
        return result;
    }
    for (const Json& item : doc.items) {
        RecordedRequest r;
        r.method = item.memberText("method");
        r.path = item.memberText("path");
        r.body = Base64Decode(item.memberText("body"));
        r.peer = item.memberText("peer");
        if (const Json* headers = item.member("headers")) {
            // Headers come as two-item arrays rather than as an object, which keeps their order
            // and repeated names; entries of another shape are skipped.
            for (const Json& h : headers->items) {
                if (h.items.size() == 2) r.headers.emplace_back(h.items[0].text, h.items[1].text);
            }
        }
        result.push_back(std::move(r));
    }
    return result;
}

// The server does the waiting. The client allows kControlTimeout on top, so with a timeout of 5 s
// it listens for up to 15 s and still receives the server's answer when the count was not reached.
bool LocalHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    const std::string target = "/__control/wait?count=" + std::to_string(count) +
                               "&timeoutMs=" + std::to_string(timeout.count());
    const ControlReply reply =
        ControlRequest(impl_->controlPort, "GET", target, "", timeout + kControlTimeout);
    if (reply.status != 200) return false;
    try {
        const Json doc = JsonParser(reply.body).ParseDocument();
        const Json* n = doc.member("count");
        // The answer carries the number of requests, and it is compared here because the status
        // does not decide success by itself.
        return n && n->number >= static_cast<double>(count);
    } catch (const std::exception&) {
        return false;
    }
}

void LocalHttpServer::ClearRequests() {
    impl_->PostJson("clear", "{}");
}

// Binding with port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket never listens and is closed at once, so the port is unused on return; 0 means failure.
int UnusedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

}  // namespace testsupport
