// Allocations per browser message in steady traffic, counted with a replaced global operator new:
// outgoing messages (build, hand over, drop) and incoming ones (copy, dispatch to a filter, drop)
// through the pool, against the anchor of a plain copy (a fresh record and data buffer held by
// make_shared) in the same run. Expected: 0 allocations per pooled message up to 1024 bytes.
//
//   bench_message_pool [messages]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMsgFilter.h"

namespace {

std::atomic<long long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Consumes queries and keeps the last one, as the page bridge keeps one while it queues it.
class ConsumingFilter : public ZRMsgFilter {
public:
    bool Accept(int type) override { return type == 12; }
    bool HandleMessage(std::shared_ptr<ZRMessageRef> message) override {
        bytes += std::strlen(message->GetData());
        last = std::move(message);
        return true;
    }
    std::shared_ptr<ZRMessageRef> last;
    size_t bytes = 0;
};

// The anchor: what a message costs without the pool.
struct PlainMessage {
    CefKit_Message record{};
    std::unique_ptr<char[]> data;
};

std::shared_ptr<PlainMessage> PlainCopy(const CefKit_Message* in) {
    auto copy = std::make_shared<PlainMessage>();
    copy->record = *in;
    const size_t length = in->data ? std::strlen(in->data) : 0;
    copy->data.reset(new char[length + 1]);
    if (length) std::memcpy(copy->data.get(), in->data, length);
    copy->data[length] = '\0';
    copy->record.data = copy->data.get();
    return copy;
}

struct Result {
    double allocationsPerMessage;
    double nsPerMessage;
};

template <class F>
Result Measure(long long messages, F&& one) {
    for (long long i = 0; i < 1000; ++i) one(i);  // warm-up: the pool fills its free lists
    const long long before = g_allocations.load();
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < messages; ++i) one(i);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long long allocations = g_allocations.load() - before;
    return {double(allocations) / double(messages),
            std::chrono::duration<double, std::nano>(elapsed).count() / double(messages)};
}

}  // namespace

int main(int argc, char** argv) {
    const long long messages = argc > 1 ? std::atoll(argv[1]) : 200000;
    // Page traffic: short queries, longer JSON, the odd big reply (all within 1024 bytes).
    const std::vector<std::string> payloads = {"", "getAppEnv", std::string(200, 'a'),
                                               std::string(480, 'b'), std::string(1000, 'c')};
    const std::string big(4096, 'd');  // beyond the classes: a one-off buffer by design

    auto filter = std::make_shared<ConsumingFilter>();
    ZRCefAppHelper::Instance()->RegisterFilter(filter);

    std::vector<CefKit_Message> incoming(payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        incoming[i].type = 12;
        std::snprintf(incoming[i].name, sizeof(incoming[i].name), "1_1_%zu", i);
        incoming[i].data = const_cast<char*>(payloads[i].c_str());
    }
    CefKit_Message bigIncoming = incoming[0];
    bigIncoming.data = const_cast<char*>(big.c_str());

    std::shared_ptr<ZRMessageRef> keep;
    const Result outgoing = Measure(messages, [&](long long i) {
        const std::string& p = payloads[size_t(i) % payloads.size()];
        keep = ZRMessageRef::Create(14, "1_1_42", p, 0, 0);
    });
    const Result dispatched = Measure(messages, [&](long long i) {
        ZRCefAppHelper::OnCefMessage(&incoming[size_t(i) % incoming.size()]);
    });
    std::shared_ptr<PlainMessage> plainKeep;
    const Result plain = Measure(messages, [&](long long i) {
        plainKeep = PlainCopy(&incoming[size_t(i) % incoming.size()]);
    });
    const Result oversized =
        Measure(messages / 10, [&](long long) { ZRCefAppHelper::OnCefMessage(&bigIncoming); });
    keep.reset();
    filter->last.reset();
    ZRCefAppHelper::Instance()->UnregisterFilter(filter);

    std::printf("messages per run: %lld (payloads 0, 9, 200, 480, 1000 bytes)\n", messages);
    std::printf("%-34s %12s %10s\n", "", "allocs/msg", "ns/msg");
    std::printf("%-34s %12.4f %10.1f\n", "pooled outgoing (build + drop)",
                outgoing.allocationsPerMessage, outgoing.nsPerMessage);
    std::printf("%-34s %12.4f %10.1f\n", "pooled incoming (copy + dispatch)",
                dispatched.allocationsPerMessage, dispatched.nsPerMessage);
    std::printf("%-34s %12.4f %10.1f\n", "anchor: plain copy", plain.allocationsPerMessage,
                plain.nsPerMessage);
    std::printf("%-34s %12.4f %10.1f\n", "incoming of 4096 bytes (one-off)",
                oversized.allocationsPerMessage, oversized.nsPerMessage);
    std::printf("time ratio pooled copy/plain copy: %.2f\n",
                outgoing.nsPerMessage / plain.nsPerMessage);
    const bool steady =
        outgoing.allocationsPerMessage == 0 && dispatched.allocationsPerMessage == 0;
    std::printf("steady traffic allocates nothing: %s\n", steady ? "yes" : "NO");
    return steady ? 0 : 1;
}
