// The benchmarks' anchor: one participant of a call as a bare GStreamer pipeline with the
// engine's codecs and settings (VP8 at 280 x 210, 15 fps, 190 kbps CBR, real time; Opus 48 kHz
// mono at 32 kbps; rtpbin with a 60 ms jitter buffer), sending RTP and RTCP over UDP on
// 127.0.0.1 to every other participant and decoding every stream it receives.
#pragma once

#include <gio/gio.h>
#include <gst/gst.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace rtcbench {

using Ports = std::array<uint16_t, 4>;  // video RTP, video RTCP, audio RTP, audio RTCP

class BareRtpParty {
public:
    struct Sources {
        std::function<GstElement*()> camera;      // none: no video sent
        std::function<GstElement*()> microphone;  // none: no audio sent
        std::function<GstElement*()> speaker;     // what received audio plays on; none: discarded
        // Called from a streaming thread when one more stream brought its first picture.
        std::function<void(int streams)> onFirstPicture;
    };
    explicit BareRtpParty(Sources sources);
    ~BareRtpParty();
    BareRtpParty(const BareRtpParty&) = delete;
    BareRtpParty& operator=(const BareRtpParty&) = delete;

    // Builds the pipeline and plays it, on the given ports (0: any free one); false when a port
    // is taken, an element is missing or a link fails.
    bool Start(const Ports& bind = {});
    Ports ports() const { return ports_; }
    // Sends to that participant from now on.
    void AddPeer(const Ports& ports);
    // Video streams that brought a decoded picture so far.
    int PicturesFrom() const;
    // The brightness of a pixel of the latest picture of any received stream; -1 without one.
    int Brightness(int x, int y) const;

private:
    static GstPadProbeReturn OnPicture(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void OnPadAdded(GstPad* pad);
    bool BuildSend(GstElement* source, bool video);
    void WatchBus();

    Sources sources_;
    GstElement* pipeline_ = nullptr;
    GstElement* rtpbin_ = nullptr;
    GstElement* sinks_[4] = {nullptr, nullptr, nullptr, nullptr};
    GSocket* sockets_[4] = {nullptr, nullptr, nullptr, nullptr};
    Ports ports_{};
    mutable std::mutex mu_;
    std::map<uint32_t, GstBuffer*> latest_;  // by stream id
    std::thread busThread_;
    bool stopping_ = false;  // under mu_
};

}  // namespace rtcbench
