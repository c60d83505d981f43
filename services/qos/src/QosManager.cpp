// The process-wide manager: posts each recorded event on a detached thread of its own.
#include "PwQos/QosManager.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "PwCommon/HttpClientCurl.h"

namespace ZRPW {

namespace {

const char kContentType[] = "Content-Type: application/json";
const char kAcceptLanguage[] = "Accept-Language: zh-CN,zh;q=0.8";
const char kUserAgent[] =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/63.0.3239.84 Safari/537.36";

// Posting threads print concurrently; holding the stream's lock for the whole text and
// flushing it keeps each thread's lines whole and together.
void PrintText(FILE* stream, const std::string& text) {
    flockfile(stream);
    fwrite(text.data(), 1, text.size(), stream);
    fflush(stream);
    funlockfile(stream);
}

// A line break or NUL would end the header line early and let the rest pass as headers of
// its own.
bool IsHeaderValue(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

// Shared by the manager and every posting thread, so that a thread still posting when the
// manager is destroyed at process exit keeps what it reads alive.
class ZRPWQosManagerImp {
public:
    void SetToken(const std::string& token) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_token = token;
    }

    void PushEvent_Imp(const ZRPWQosInfo& info) {
        bool posted = false;
        try {
            PrintText(stdout,
                      "ZRPWQosManagerImp::PushEvent_Imp 1" + info.params + "\n" + info.url + "\n");
            CHttpClientCurl client;
            client.SetCustomHeaders(Headers());
            std::string reply;
            posted = client.HttpPost(info.url, std::string(), info.params, reply) != 0;
        } catch (const std::exception&) {
            posted = false;  // the event is lost like any failed post
        }
        PrintText(stdout, posted ? "ZRPWQosManager::PushEvent_Imp 3\n"
                                 : "ZRPWQosManager::PushEvent_Imp 2\n");
    }

private:
    std::vector<std::string> Headers() {
        std::vector<std::string> headers{kContentType, kAcceptLanguage, kUserAgent};
        std::string token;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            token = m_token;
        }
        if (token.empty()) return headers;
        if (IsHeaderValue(token)) {
            headers.push_back("Authorization: " + token);
        } else {
            PrintText(stderr,
                      "ZRPWQosManagerImp: the token is no valid header value; "
                      "posting without Authorization\n");
        }
        return headers;
    }

    std::mutex m_mutex;
    std::string m_token;
};

ZRPWQosManager& ZRPWQosManager::Instance() {
    static ZRPWQosManager instance;
    return instance;
}

ZRPWQosManager::ZRPWQosManager() : m_imp(std::make_shared<ZRPWQosManagerImp>()) {}

ZRPWQosManager::~ZRPWQosManager() = default;

ZRPWQosManager& ZRPWQosManager::operator=(const ZRPWQosManager& other) {
    m_imp = other.m_imp;
    return *this;
}

void ZRPWQosManager::ConfigAuthToken(const std::string& token) {
    m_imp->SetToken(token);
}

void ZRPWQosManager::RecordEvent(ZRPWQosBaseEvent& event) {
    try {
        // The thread owns its snapshot and a share of the imp; the caller's event may go
        // away as soon as this returns.
        std::thread([imp = m_imp, info = event.GetQosInfo()] {
            imp->PushEvent_Imp(info);
        }).detach();
    } catch (const std::exception&) {
        // Callers include engine threads that must not see an exception.
        PrintText(stderr, "ZRPWQosManager::RecordEvent: no thread for the post; event lost\n");
    }
}

void ZRPWQosManager::UploadCacheEvents() {}

}  // namespace ZRPW
