#include "liveroom/RtcSdk.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "PwCommon/FileHelper.h"

namespace liveroom {

namespace {

struct EntryPoints {
    agora::rtc::IRtcEngine* (*createRtcEngine)() = nullptr;
    const char* (*getRtcSdkVersion)(int*) = nullptr;
};

const EntryPoints* Load() {
    // Beside the program, by its full path: the program's run path is not searched when
    // something (a sanitizer's interceptor) stands between it and dlopen. Never closed: engines
    // and their threads may outlive any caller.
    const std::string path = ZRPW::CPathHelper::GetExeDir() + "/libagora_rtc_sdk.so.1";
    const char* name = path.c_str();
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
