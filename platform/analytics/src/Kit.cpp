/*
 * Holds the process-wide client in a locked slot and passes each call on to it. Callers work on
 * their own shared pointer, so the lock covers only the slot and never a flush. Without a client,
 * calls do nothing or return false.
 */
#include "ketu/analytics/Kit.h"

#include <memory>
#include <mutex>

namespace ketu::analytics {
namespace {

std::mutex& InstanceLock() {
    // Made on first use, which C++ keeps thread-safe, so the kit also works during static
    // initialisation.
    static std::mutex lock;
    return lock;
}

std::shared_ptr<Client>& InstanceSlot() {
    static std::shared_ptr<Client> client;
    return client;
}

// A copy, so that a slow flush never holds the process-wide lock.
std::shared_ptr<Client> Instance() {
    std::lock_guard<std::mutex> lock(InstanceLock());
    return InstanceSlot();
}

}  // namespace

bool Kit::Init(const ClientOptions& options) {
    // Held through Create, so that two threads initialising at once can't make two clients.
    std::lock_guard<std::mutex> lock(InstanceLock());
    if (InstanceSlot()) return true;
    std::unique_ptr<Client> client = Client::Create(options);
    if (!client) return false;
    InstanceSlot() = std::move(client);
    return true;
}

bool Kit::IsInitialized() {
    return Instance() != nullptr;
}

void Kit::SetConsoleLog(bool enabled) {
    if (auto client = Instance()) client->SetConsoleLog(enabled);
}

void Kit::RegisterSuperProperties(const Properties& properties) {
    if (auto client = Instance()) client->RegisterSuperProperties(properties);
}

bool Kit::Track(const std::string& event, const Properties& properties) {
    auto client = Instance();
    return client && client->Track(event, properties);
}

bool Kit::Flush() {
    // This copy keeps the client alive to the end of the call, even when Shutdown empties the slot
    // meanwhile.
    auto client = Instance();
    return client && client->Flush();
}

void Kit::Shutdown() {
    std::shared_ptr<Client> client;
    {
        std::lock_guard<std::mutex> lock(InstanceLock());
        // The slot is emptied first and the client ended outside the lock, so other threads find
        // no client at once instead of waiting for the staging.
        client.swap(InstanceSlot());
    }
    if (client) client->Shutdown();
}

}  // namespace ketu::analytics
