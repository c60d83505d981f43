// The sounds mixed into the engine's audio: passes, outputs, pause, seek, gain, replace.
#include <gtest/gtest.h>

#include <memory>

#include "SoundMixer.h"
#include "WavFile.h"
#include "testsupport/TempDir.h"

using agora::rtc::engine::DecodeAudioFile;
using agora::rtc::engine::kPlayoutId;
using agora::rtc::engine::kSampleRate;
using agora::rtc::engine::SoundMixer;

namespace {

// Checks a mixer that adds sounds to 16-bit samples, and the decoding of a sound file to the
// mixer's rate. Ramp's samples count up from 100, so a mixed value tells which sample was read.
// Mix pulls the next stretch from one output, Published or Local, and moves only that output's
// position on, so the order and length of the calls in a test decide what comes next.
SoundMixer::Sound Ramp(size_t n, int plays, bool published) {
    auto pcm = std::make_shared<std::vector<int16_t>>();
    for (size_t i = 0; i < n; ++i) pcm->push_back(int16_t(100 + i));
    SoundMixer::Sound s;
    s.samples = pcm;
    s.plays = plays;
    s.published = published;
    return s;
}

// The mixer works in place on audio that is already there, for which base stands; where nothing
// plays, base comes back unchanged.
std::vector<int16_t> Mix(SoundMixer& mixer, SoundMixer::Output out, size_t n, int16_t base = 0) {
    std::vector<int16_t> v(n, base);
    mixer.Mix(out, v.data(), v.size());
    return v;
}

TEST(SoundMixer, PlaysItsPassesOnEachOutputThenEnds) {
    SoundMixer mixer;
    mixer.Play(kPlayoutId, Ramp(3, 2, true));
    EXPECT_EQ(Mix(mixer, SoundMixer::Published, 4, 1), (std::vector<int16_t>{101, 102, 103, 101}));
    // Two passes of three are six samples; four went out above, so two are left.
    EXPECT_EQ(Mix(mixer, SoundMixer::Published, 4), (std::vector<int16_t>{101, 102, 0, 0}));
    // The local output has its own position: it is still at the start.
    EXPECT_TRUE(mixer.Playing(kPlayoutId));
    EXPECT_EQ(Mix(mixer, SoundMixer::Local, 7),
              (std::vector<int16_t>{100, 101, 102, 100, 101, 102, 0}));
    EXPECT_FALSE(mixer.Playing(kPlayoutId));
}

TEST(SoundMixer, RulesOfTheSounds) {
    const struct {
        const char* what;
        std::function<void(SoundMixer&)> act;
        std::vector<int16_t> published, local;  // 4 samples each, over a base of 10
    } cases[] = {
        {"heard here only",
         [](SoundMixer& m) { m.Play(1, Ramp(8, 1, false)); },
         {10, 10, 10, 10},
         {110, 111, 112, 113}},
        {"half gain",
         [](SoundMixer& m) {
             auto s = Ramp(8, 1, true);
             // The gain scales the sound, not the base, and drops fractions: 101 at 50 percent is
             // mixed as 50, giving 60.
             s.gainPercent = 50;
             m.Play(1, s);
         },
         {60, 60, 61, 61},
         {60, 60, 61, 61}},
        {"replacing the microphone",
         [](SoundMixer& m) {
             auto s = Ramp(8, 1, true);
             // Only the published output loses its base of 10; locally the sound is still added,
             // 10 + 100 = 110.
             s.replace = true;
             m.Play(kPlayoutId, s);
         },
         {100, 101, 102, 103},
         {110, 111, 112, 113}},
        {"paused",
         [](SoundMixer& m) {
             m.Play(1, Ramp(8, 1, true));
             m.Pause(1, true);
         },
         {10, 10, 10, 10},
         {10, 10, 10, 10}},
        {"sought to a position",
         [](SoundMixer& m) {
             auto s = Ramp(size_t(kSampleRate), 1, true);
             m.Play(kPlayoutId, s);
             // Seek takes milliseconds and moves both outputs: 500 at 48000 samples a second is
             // sample 24000, whose value is 24100.
             m.Seek(kPlayoutId, 500);  // half a second in
         },
         {int16_t(10 + 100 + 24000), int16_t(10 + 100 + 24001), int16_t(10 + 100 + 24002),
          int16_t(10 + 100 + 24003)},
         {int16_t(10 + 100 + 24000), int16_t(10 + 100 + 24001), int16_t(10 + 100 + 24002),
          int16_t(10 + 100 + 24003)}},
        {"starting later",
         [](SoundMixer& m) {
             auto s = Ramp(8, 1, true);
             // Counted in samples, unlike Seek: the first one heard is 102, or 112 over the base.
             s.startSample = 2;
             m.Play(3, s);
         },
         {112, 113, 114, 115},
         {112, 113, 114, 115}},
        {"all effects stopped, the playout goes on",
         [](SoundMixer& m) {
             m.Play(kPlayoutId, Ramp(8, 1, true));
             m.Play(1, Ramp(8, 1, true));
             // With 0 plays it is endless, so only StopEffects can silence it here.
             m.Play(2, Ramp(8, 0, true));
             m.StopEffects();
         },
         {110, 111, 112, 113},
         {110, 111, 112, 113}},
        {"one stopped",
         [](SoundMixer& m) {
             m.Play(1, Ramp(8, 1, true));
             m.Stop(1);
         },
         {10, 10, 10, 10},
         {10, 10, 10, 10}},
        {"loud sounds clip",
         [](SoundMixer& m) {
             auto s = Ramp(4, 1, true);
             auto pcm = std::make_shared<std::vector<int16_t>>(4, int16_t(32000));
             s.samples = pcm;
             m.Play(1, s);
             // 10 + 32000 + 32000 is 64010, which has to stop at 32767 and not wrap round to a
             // negative sample.
             m.Play(2, s);
         },
         {32767, 32767, 32767, 32767},
         {32767, 32767, 32767, 32767}},
    };
    for (const auto& c : cases) {
        // A new mixer for each case, or sounds and positions would carry over into the next.
        SoundMixer mixer;
        c.act(mixer);
        EXPECT_EQ(Mix(mixer, SoundMixer::Published, 4, 10), c.published) << c.what;
        EXPECT_EQ(Mix(mixer, SoundMixer::Local, 4, 10), c.local) << c.what;
    }
}

TEST(SoundMixer, EndlessSoundsGoOnUntilStopped) {
    SoundMixer mixer;
    mixer.Play(5, Ramp(2, 0, true));
    // 300 published samples are 150 passes, and still leave the local output at its start.
    for (int i = 0; i < 100; ++i) Mix(mixer, SoundMixer::Published, 3);
    EXPECT_TRUE(mixer.Playing(5));
    EXPECT_EQ(Mix(mixer, SoundMixer::Local, 3), (std::vector<int16_t>{100, 101, 100}));
    mixer.Stop(5);
    EXPECT_FALSE(mixer.Playing(5));
}

TEST(DecodeAudioFile, ReadsAFileAs48kMono) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    ASSERT_TRUE(testsupport::WriteSquareWav(wav, 16000, 0.5, 0.5, 500));
    std::vector<int16_t> samples;
    ASSERT_TRUE(DecodeAudioFile(wav, &samples));
    EXPECT_NEAR(double(samples.size()), kSampleRate * 0.5, kSampleRate * 0.01);
    int16_t peak = 0;
    for (int16_t s : samples) peak = std::max<int16_t>(peak, s);
    // Half of full scale, give or take the ringing that resampling adds to a square wave.
    EXPECT_GT(peak, 13000);
    EXPECT_LT(peak, 23000);

    EXPECT_FALSE(DecodeAudioFile(dir.file("missing.wav"), &samples));
    EXPECT_FALSE(DecodeAudioFile(dir.write("text.wav", "not a sound at all"), &samples));
    // The vector held the decoded tone before these two calls, so a failed decode has to empty it
    // as well as return false.
    EXPECT_TRUE(samples.empty());
}

}  // namespace
