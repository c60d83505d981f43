/*
 * Decodes an audio file to 16-bit mono samples at kSampleRate, and mixes such sounds into the
 * buffers of two outputs, the published one and the playout. Play files a sound under an id with a
 * separate position and pass count for each output, so Mix can serve either at its own pace. Mix
 * uses up the passes and drops a sound once both counts are zero; until then Stop, Pause and Seek
 * reach it by id. One mutex guards the table, as these calls may come from different threads.
 */
#include "SoundMixer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstring>

namespace agora::rtc::engine {

// Blocks until the file is decoded or fails. After a false return the vector may hold a partial
// result.
bool DecodeAudioFile(const std::string& path, std::vector<int16_t>* samples) {
    samples->clear();
    gst_init(nullptr, nullptr);  // nothing when it has been done
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(path.c_str(), &error);
    if (!uri) {
        g_clear_error(&error);
        return false;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* decode = gst_element_factory_make("uridecodebin", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !decode || !convert || !resample || !sink) {
        g_free(uri);
        // Nothing is in the bin yet, so each element that was made is dropped singly.
        for (GstElement* e : {pipeline, decode, convert, resample, sink})
            if (e) gst_object_unref(e);
        return false;
    }
    g_object_set(decode, "uri", uri, nullptr);
    g_free(uri);
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                        G_TYPE_INT, kSampleRate, "channels", G_TYPE_INT, 1,
                                        "layout", G_TYPE_STRING, "interleaved", nullptr);
    // With sync on, the sink would hand out samples at playing speed, and a three-minute file
    // would take three minutes.
    g_object_set(sink, "caps", caps, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), decode, convert, resample, sink, nullptr);
    gst_element_link_many(convert, resample, sink, nullptr);
    // uridecodebin has no source pad until it knows the stream, so the link is made here. A video
    // pad fails to link and leaves the converter free for a later audio pad.
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer c) {
                         GstPad* sinkPad = gst_element_get_static_pad(GST_ELEMENT(c), "sink");
                         if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
                         gst_object_unref(sinkPad);
                     }),
                     convert);
    bool ok = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    // Ten minutes of sound; a longer file fails as a whole, which bounds the memory.
    const size_t limit = size_t(kSampleRate) * 600;
    while (ok) {
        // A file that never links (not audio) or breaks ends with an error on the bus.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 100 * GST_MSECOND);
        // Null means end of stream or 100 ms without data. The end is asked first and keeps ok
        // true; otherwise a bus error stops the loop, and without one the pull is repeated.
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
            GstBus* bus = gst_element_get_bus(pipeline);
            GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            gst_object_unref(bus);
            if (m) {
                gst_message_unref(m);
                ok = false;
            }
            continue;
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const size_t n = map.size / 2;
            const size_t at = samples->size();
            samples->resize(at + n);
            std::memcpy(samples->data() + at, map.data, n * 2);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        if (samples->size() > limit) ok = false;
    }
    // The bin owns its elements, and it must reach the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok && !samples->empty();
}

void SoundMixer::Play(int id, Sound sound) {
    Active p;
    p.endless = sound.plays <= 0;
    const size_t start = std::min(sound.startSample, sound.samples->size());
    p.position[0] = p.position[1] = start;
    // Index 0 is the published output, 1 the playout. An unpublished sound has no passes at 0, so
    // the playout alone finishes it. An endless sound gets one pass that Mix does not count down.
    p.passesLeft[0] = sound.published ? std::max(sound.plays, 1) : 0;
    p.passesLeft[1] = std::max(sound.plays, 1);
    p.sound = std::move(sound);
    std::lock_guard<std::mutex> lock(mu_);
    // A sound already under this id is replaced and its progress lost.
    sounds_[id] = std::move(p);
}

void SoundMixer::Stop(int id) {
    std::lock_guard<std::mutex> lock(mu_);
    sounds_.erase(id);
}

void SoundMixer::StopEffects() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = sounds_.begin(); it != sounds_.end();)
        it = it->first == kPlayoutId ? std::next(it) : sounds_.erase(it);
}

void SoundMixer::Pause(int id, bool paused) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sounds_.find(id);
    if (it != sounds_.end()) it->second.paused = paused;
}

void SoundMixer::Seek(int id, int milliseconds) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sounds_.find(id);
    if (it == sounds_.end()) return;
    // Clamped at both ends: -5 ms becomes 0, and a time past the end lands on the end, where the
    // next Mix starts by closing the pass.
    const size_t at = std::min(size_t(std::max(milliseconds, 0)) * kSampleRate / 1000,
                               it->second.sound.samples->size());
    it->second.position[0] = it->second.position[1] = at;
}

bool SoundMixer::Playing(int id) const {
    std::lock_guard<std::mutex> lock(mu_);
    return sounds_.count(id) > 0;
}

void SoundMixer::Mix(Output output, int16_t* samples, size_t count) {
    std::lock_guard<std::mutex> lock(mu_);
    const int o = int(output);
    bool replace = false;
    // The input is silenced before any sound is added; doing it inside the mixing loop would wipe
    // sounds already mixed in.
    for (auto& [id, p] : sounds_)
        if (o == Published && p.sound.replace && !p.paused && p.passesLeft[o] > 0) replace = true;
    if (replace) std::fill(samples, samples + count, int16_t(0));
    for (auto it = sounds_.begin(); it != sounds_.end();) {
        Active& p = it->second;
        const auto& pcm = *p.sound.samples;
        for (size_t i = 0; i < count && !p.paused && p.passesLeft[o] > 0; ++i) {
            // A pass is closed only when a further sample is needed. With 3 samples, 2 plays and a
            // count of 4, the first call plays samples 0, 1, 2, 0 and leaves one pass.
            if (p.position[o] >= pcm.size()) {
                p.position[o] = 0;
                if (!p.endless && --p.passesLeft[o] == 0) break;
            }
            // The sum is made in int and then clamped: 30000 plus 10000 at 50 percent is 35000,
            // stored as 32767.
            const int mixed = samples[i] + pcm[p.position[o]++] * p.sound.gainPercent / 100;
            samples[i] = int16_t(std::clamp(mixed, -32768, 32767));
        }
        // Gone once every output that plays it is through.
        if (p.passesLeft[0] == 0 && p.passesLeft[1] == 0)
            it = sounds_.erase(it);
        else
            ++it;
    }
}

}  // namespace agora::rtc::engine
