// A page host that lets every notice of the browser library pass; a test overrides the few it
// watches (most often OnBrowserCreated, to learn the browser's id).
#pragma once

#include <cstdint>

#include "cefkit/CefKit.h"

namespace testsupport {

class QuietBrowserDelegate : public ZRCefDelegate {
public:
    void OnBrowserCreated(int) override {}
    void OnBeforeClose(int) override {}
    void OnBrowserClosed(int) override {}
    void OnLoadFailed(int, int64_t, const char*) override {}
    void OnLoadEnd(int, int64_t, int, const char*) override {}
    void OnLoadError(int, int64_t, const char*) override {}
    bool OnBeforeBrowse(int, int, const char*, bool) override { return false; }
    void OnBrowserNeedRestart(int, const char*) override {}
    void OnRenderProcessCrashed(int, const char*) override {}
    void OnEnterClassRoom(int, int, const char*) override {}
    void OnExitClassRoom() override {}
    void OnSetTitle(int, const char*) override {}
    void OnSetFullScreen(int, bool) override {}
};

}  // namespace testsupport
