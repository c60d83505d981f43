#include "liveroom/RtcSdk.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace liveroom {

namespace {

struct EntryPoints {
    agora::rtc::IRtcEngine* (*createRtcEngine)() = nullptr;
    const char* (*getRtcSdkVersion)(int*) = nullptr;
};

const EntryPoints* Load() {
    // Found beside the program (its run path); never closed, engines and their threads may
    // outlive any caller.
    const char* name = "libagora_rtc_sdk.so.1";
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "media engine: cannot load %s: %s\n", name, ::dlerror());
        return nullptr;
    }
    static EntryPoints entries;
    entries.createRtcEngine =
        reinterpret_cast<agora::rtc::IRtcEngine* (*)()>(::dlsym(handle, "createRtcEngine"));
    entries.getRtcSdkVersion =
        reinterpret_cast<const char* (*)(int*)>(::dlsym(handle, "getRtcSdkVersion"));
    if (!entries.createRtcEngine || !entries.getRtcSdkVersion) {
        std::fprintf(stderr, "media engine: %s lacks its entry points\n", name);
        return nullptr;
    }
    return &entries;
}

const EntryPoints* Sdk() {
    static std::once_flag once;
    static const EntryPoints* entries = nullptr;
    std::call_once(once, [] { entries = Load(); });
    return entries;
}

}  // namespace

agora::rtc::IRtcEngine* CreateRtcEngine() {
    const EntryPoints* sdk = Sdk();
    return sdk ? sdk->createRtcEngine() : nullptr;
}

const char* GetRtcSdkVersion(int* build) {
    const EntryPoints* sdk = Sdk();
    return sdk ? sdk->getRtcSdkVersion(build) : nullptr;
}

}  // namespace liveroom
