/*
 * Runs one call participant as a GStreamer pipeline with two rtpbin sessions, 0 for video and 1
 * for audio, each on an RTP and an RTCP socket that serve both directions. Start binds the
 * sockets, wires rtpbin and adds the senders last; AddPeer then names the destinations. Received
 * streams appear as new rtpbin pads, for which OnPadAdded builds a decoder, and OnPicture keeps
 * the newest picture of each video stream in latest_. Streaming threads fill that map while
 * callers read it through PicturesFrom and Brightness, so mu_ guards it.
 */
#include "BareRtpParty.h"

#include <cstdio>
#include <string>
#include <vector>

#include "RtcBenchDevices.h"

namespace rtcbench {

namespace {

// Port 0 lets the system choose a free port, which PortOf reads back later. The bind does not
// allow address reuse, so a port already in use fails here. The caller owns the returned socket.
GSocket* BindLoopback(uint16_t port) {
    GSocket* socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    if (!socket) return nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    const gboolean ok = g_socket_bind(socket, address, FALSE, nullptr);
    g_object_unref(address);
    if (!ok) {
        g_object_unref(socket);
        return nullptr;
    }
    return socket;
}

// 0 stands for an address that could not be read; a bound socket never has that port.
uint16_t PortOf(GSocket* socket) {
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    if (!local) return 0;
    const uint16_t port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
    g_object_unref(local);
    return port;
}

// Adds the described elements ("a ! b ! c") to the bin; the first and the last in *first/*last.
bool AddDescribed(GstBin* bin, const std::string& description, GstElement** first,
                  GstElement** last) {
    GError* error = nullptr;
    // TRUE gives the bin ghost pads for its unlinked ends, so that the whole chain links like a
    // single element.
    GstElement* part = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!part) {
        std::fprintf(stderr, "bare: %s: %s\n", description.c_str(), error ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    gst_bin_add(bin, part);
    *first = *last = part;  // the bin's ghost pads stand for both ends
    return true;
}

}  // namespace

BareRtpParty::BareRtpParty(Sources sources) : sources_(std::move(sources)) {}

// The order matters: the bus thread works on pipeline_, so it is joined first; the NULL state then
// stops the streaming threads that run OnPicture; the sockets and pictures those threads used go
// last. Each step tests what exists, because Start may have returned early.
BareRtpParty::~BareRtpParty() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    if (busThread_.joinable()) busThread_.join();
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    for (GSocket* s : sockets_)
        if (s) g_object_unref(s);
    // No lock is needed here: with the pipeline stopped, no probe touches the map.
    for (auto& [ssrc, buffer] : latest_) gst_buffer_unref(buffer);
}

// Adds source, its encoder and its payloader, and links them to a send pad of rtpbin. Payload
// types 96 and 97 must match the caps Start gives the receiving side. A key frame comes at least
// every 15 frames, once a second at 15 fps, which helps a receiver that joins late.
bool BareRtpParty::BuildSend(GstElement* source, bool video) {
    GstBin* bin = GST_BIN(pipeline_);
    const std::string chain =
        video ? "videoconvert ! videoscale ! videorate ! video/x-raw,width=" +
                    std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
                    ",framerate=" + std::to_string(kFps) +
                    "/1,pixel-aspect-ratio=1/1 ! vp8enc deadline=1 target-bitrate=190000 "
                    "end-usage=cbr keyframe-max-dist=15 lag-in-frames=0 cpu-used=8 threads=1 "
                    "! rtpvp8pay pt=96"
              : "audioconvert ! audioresample ! "
                "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! "
                "opusenc bitrate=32000 ! rtpopuspay pt=97";
    GstElement *first = nullptr, *last = nullptr;
    gst_bin_add(bin, source);
    if (!AddDescribed(bin, chain, &first, &last) || !gst_element_link(source, first)) return false;
    // Requesting this pad makes rtpbin add the matching send_rtp_src pad, which OnPadAdded links
    // to a UDP sink at once. The entries of sinks_ must therefore be set before BuildSend runs.
    return gst_element_link_pads(last, nullptr, rtpbin_,
                                 video ? "send_rtp_sink_0" : "send_rtp_sink_1");
}

bool BareRtpParty::Start(const Ports& bind) {
    for (size_t i = 0; i < 4; ++i) {
        sockets_[i] = BindLoopback(bind[i]);
        if (!sockets_[i]) return false;
    }
    // Reads the real ports back, since a requested 0 has become a number by now; other parties
    // pass these to their AddPeer.
    for (int i = 0; i < 4; ++i) ports_[size_t(i)] = PortOf(sockets_[i]);
    pipeline_ = gst_pipeline_new("bare");
    rtpbin_ = gst_element_factory_make("rtpbin", nullptr);
    if (!rtpbin_) return false;
    g_object_set(rtpbin_, "latency", 60u, "autoremove", TRUE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), rtpbin_);
    g_signal_connect(rtpbin_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                         static_cast<BareRtpParty*>(self)->OnPadAdded(pad);
                     }),
                     this);
    const char* rtpCaps[2] = {
        "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96",
        "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=97"};
    // Session n uses entries 2n (RTP) and 2n + 1 (RTCP) of sockets_, ports_ and sinks_: audio,
    // session 1, has 2 and 3.
    for (unsigned session = 0; session < 2; ++session) {
        GSocket* rtp = sockets_[session * 2];
        GSocket* rtcp = sockets_[session * 2 + 1];
        GstElement* rtpSrc = gst_element_factory_make("udpsrc", nullptr);
        GstElement* rtcpSrc = gst_element_factory_make("udpsrc", nullptr);
        GstElement* rtpSink = gst_element_factory_make("multiudpsink", nullptr);
        GstElement* rtcpSink = gst_element_factory_make("multiudpsink", nullptr);
        if (!rtpSrc || !rtcpSrc || !rtpSink || !rtcpSink) return false;
        GstCaps* caps = gst_caps_from_string(rtpCaps[session]);
        // A udpsrc and a multiudpsink share each socket, so packets leave from the very port this
        // party listens on. With close-socket off neither element closes it under the other; the
        // destructor releases it. RTP packets carry no description of their codec, hence the caps.
        g_object_set(rtpSrc, "socket", rtp, "close-socket", FALSE, "caps", caps, nullptr);
        gst_caps_unref(caps);
        caps = gst_caps_from_string("application/x-rtcp");
        g_object_set(rtcpSrc, "socket", rtcp, "close-socket", FALSE, "caps", caps, nullptr);
        gst_caps_unref(caps);
        // Without sync, packets leave as soon as they arrive at the sink. Without async, a sink
        // that has no data yet, such as RTCP at the start, does not hold up the pipeline's change
        // of state.
        for (auto [sink, socket] : {std::pair{rtpSink, rtp}, std::pair{rtcpSink, rtcp}})
            g_object_set(sink, "socket", socket, "close-socket", FALSE, "sync", FALSE, "async",
                         FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), rtpSrc, rtcpSrc, rtpSink, rtcpSink, nullptr);
        const std::string n = std::to_string(session);
        if (!gst_element_link_pads(rtpSrc, "src", rtpbin_, ("recv_rtp_sink_" + n).c_str()) ||
            !gst_element_link_pads(rtcpSrc, "src", rtpbin_, ("recv_rtcp_sink_" + n).c_str()) ||
            !gst_element_link_pads(rtpbin_, ("send_rtcp_src_" + n).c_str(), rtcpSink, "sink"))
            return false;
        sinks_[session * 2] = rtpSink;
        sinks_[session * 2 + 1] = rtcpSink;
    }
    if (sources_.camera && !BuildSend(sources_.camera(), true)) return false;
    if (sources_.microphone && !BuildSend(sources_.microphone(), false)) return false;
    // Starts before PLAYING, so that errors raised during the state change are printed, and after
    // the last early return above. A live pipeline may answer with something other than plain
    // success; only FAILURE counts as a failed start.
    busThread_ = std::thread([this] { WatchBus(); });
    return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

// What gst-launch does with the bus: a new receiver changes the latency, which is handed to
// every sink again; errors are shown.
void BareRtpParty::WatchBus() {
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_) break;
        }
        // The 100 ms limit bounds how long the destructor waits for this thread to see stopping_.
        // Messages of other types are dropped by the filtered pop, so they do not pile up on the
        // bus.
        GstMessage* m = gst_bus_timed_pop_filtered(
            bus, 100 * GST_MSECOND, GstMessageType(GST_MESSAGE_LATENCY | GST_MESSAGE_ERROR));
        if (!m) continue;
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_LATENCY) {
            gst_bin_recalculate_latency(GST_BIN(pipeline_));
        } else {
            GError* error = nullptr;
            gst_message_parse_error(m, &error, nullptr);
            std::fprintf(stderr, "bare: %s: %s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(m)),
                         error ? error->message : "error");
            g_clear_error(&error);
        }
        gst_message_unref(m);
    }
    gst_object_unref(bus);
}

// Needs a successful Start, which fills sinks_. Both arrays have the same order, so that sink 1
// sends video RTCP to the peer's ports[1].
void BareRtpParty::AddPeer(const Ports& ports) {
    for (int i = 0; i < 4; ++i)
        g_signal_emit_by_name(sinks_[i], "add", "127.0.0.1", gint(ports[size_t(i)]));
}

// Called for every pad rtpbin gains: within Start for the sending side, on a streaming thread for
// a received stream. A name like recv_rtp_src_0_1234_96 gives session 0, stream 1234 and payload
// type 96; names that fit neither pattern, such as those of the RTCP pads, are ignored.
void BareRtpParty::OnPadAdded(GstPad* pad) {
    const gchar* name = GST_PAD_NAME(pad);
    unsigned session = 0, ssrc = 0, pt = 0;
    if (g_str_has_prefix(name, "send_rtp_src_")) {
        std::sscanf(name, "send_rtp_src_%u", &session);
        GstPad* sink = gst_element_get_static_pad(sinks_[session == 1 ? 2 : 0], "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        return;
    }
    if (std::sscanf(name, "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) != 3) return;
    GstBin* bin = GST_BIN(pipeline_);
    GstElement *first = nullptr, *last = nullptr;
    GstElement* sink = nullptr;
    if (session == 0) {
        if (!AddDescribed(
                bin,
                "rtpvp8depay ! vp8dec ! videoconvert ! capsfilter caps=video/x-raw,format=BGRx",
                &first, &last))
            return;
        sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        // The probe's user pointer is already taken by this, so the stream id travels on the pad,
        // where OnPicture reads it.
        g_object_set_data(G_OBJECT(sinkPad), "bare-ssrc", GUINT_TO_POINTER(ssrc));
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, &BareRtpParty::OnPicture, this,
                          nullptr);
        gst_object_unref(sinkPad);
    } else {
        if (!AddDescribed(bin, "rtpopusdepay ! opusdec ! audioconvert ! audioresample", &first,
                          &last))
            return;
        if (sources_.speaker) {
            sink = sources_.speaker();
        } else {
            sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        }
    }
    gst_bin_add(bin, sink);
    gst_element_link(last, sink);
    // The new elements have to run before the pad is linked, as an inactive pad refuses buffers.
    // The sink goes first so that the decoder finds it ready.
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(first);
    GstPad* head = gst_element_get_static_pad(first, "sink");
    gst_pad_link(pad, head);
    gst_object_unref(head);
}

// Swaps the stream's stored picture for the new one, holding one reference to it. Only the first
// picture of a stream finds an empty slot and sets streams: the first stream reports 1, a second
// one 2, and later pictures of either leave it at 0.
GstPadProbeReturn BareRtpParty::OnPicture(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
    auto* self = static_cast<BareRtpParty*>(user);
    const uint32_t ssrc = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(pad), "bare-ssrc"));
    GstBuffer* buffer = gst_buffer_ref(GST_PAD_PROBE_INFO_BUFFER(info));
    int streams = 0;
    {
        std::lock_guard<std::mutex> lock(self->mu_);
        GstBuffer*& slot = self->latest_[ssrc];
        if (slot)
            gst_buffer_unref(slot);
        else
            streams = int(self->latest_.size());
        slot = buffer;
    }
    // Called without the lock, so that the callback may use PicturesFrom or Brightness, which take
    // mu_ themselves.
    if (streams && self->sources_.onFirstPicture) self->sources_.onFirstPicture(streams);
    return GST_PAD_PROBE_OK;
}

// Entries stay until destruction, so a stream that has ended still counts.
int BareRtpParty::PicturesFrom() const {
    std::lock_guard<std::mutex> lock(mu_);
    return int(latest_.size());
}

// Takes the stream with the lowest id, not the one that changed last. The lock stays held while
// the buffer is mapped, because OnPicture could otherwise release it.
int BareRtpParty::Brightness(int x, int y) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (latest_.empty()) return -1;
    GstBuffer* buffer = latest_.begin()->second;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return -1;
    // With rows of 280 pixels, x = 10 and y = 2 give (2 * 280 + 10) * 4 = 2280: blue there, green
    // at 2281, red at 2282. An x of kWidth or more would land in a later row.
    const size_t at = (size_t(y) * kWidth + size_t(x)) * 4;  // BGRx, rows without padding
    int brightness = -1;
    if (at + 3 <= map.size)
        brightness = BrightnessOf(map.data[at + 2], map.data[at + 1], map.data[at]);
    gst_buffer_unmap(buffer, &map);
    return brightness;
}

}  // namespace rtcbench
