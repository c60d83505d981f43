// One participant of the classroom as a bare GStreamer pipeline, for bench_rtc_party: the test
// camera and microphone that the engine's test devices are (videotestsrc smpte, audiotestsrc
// 440 Hz, both live), sent with the engine's codecs to every participant given, and every
// received stream decoded. It prints "pictures-from N" whenever one more stream brought a
// picture, and runs until it is ended.
//
// Usage: rtc_bare_party V VR A AR [PEER-V PEER-VR PEER-A PEER-AR]...
//   (the UDP ports on 127.0.0.1 of its own video RTP, video RTCP, audio RTP and audio RTCP,
//   then those of each other participant)

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BareRtpParty.h"

namespace {

std::mutex gOut;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

GstElement* TestCamera() {
    GstElement* e = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(e, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(e), "pattern", "smpte");
    return e;
}

GstElement* TestMicrophone() {
    GstElement* e = gst_element_factory_make("audiotestsrc", nullptr);
    g_object_set(e, "is-live", TRUE, "freq", 440.0, "volume", 0.4, nullptr);
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc < 5 || (argc - 1) % 4 != 0) {
        std::fprintf(stderr,
                     "usage: rtc_bare_party V VR A AR [PEER-V PEER-VR PEER-A PEER-AR]...\n");
        return 2;
    }
    std::vector<rtcbench::Ports> ports;
    for (int i = 1; i + 3 < argc; i += 4) {
        rtcbench::Ports p{};
        for (int k = 0; k < 4; ++k) p[size_t(k)] = uint16_t(std::atoi(argv[i + k]));
        ports.push_back(p);
    }
    rtcbench::BareRtpParty party({TestCamera, TestMicrophone, nullptr, [](int streams) {
                                      Say("pictures-from " + std::to_string(streams));
                                  }});
    if (!party.Start(ports[0])) {
        std::fprintf(stderr, "rtc_bare_party: the pipeline does not start\n");
        return 1;
    }
    for (size_t i = 1; i < ports.size(); ++i) party.AddPeer(ports[i]);
    Say("started");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
