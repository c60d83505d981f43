// Sounds played into the engine's audio: the background file (playout) and the effects, mixed
// into the published stream and into the local speaker, each at its own position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace agora::rtc::engine {

constexpr int kSampleRate = 48000;  // mono, signed 16 bit: the engine's audio everywhere
constexpr int kPlayoutId = -1;      // the background file among the effects' sound ids

// The whole file as 48 kHz mono samples; false when it can't be decoded or is longer than
// ten minutes.
bool DecodeAudioFile(const std::string& path, std::vector<int16_t>* samples);

class SoundMixer {
public:
    enum Output { Published = 0, Local = 1 };

    struct Sound {
        std::shared_ptr<const std::vector<int16_t>> samples;
        int plays = 1;          // passes through the file; 0 = without end
        int gainPercent = 100;  // 0..100
        bool published = true;  // heard by the others too, not only here
        bool replace = false;   // the published microphone is silent while it plays
        size_t startSample = 0;
    };

    void Play(int id, Sound sound);
    void Stop(int id);
    void StopEffects();  // every sound but the playout
    void Pause(int id, bool paused);
    void Seek(int id, int milliseconds);
    bool Playing(int id) const;

    // Adds what is playing for the output into the samples and moves on by their count.
    void Mix(Output output, int16_t* samples, size_t count);

private:
    struct Active {
        Sound sound;
        size_t position[2] = {0, 0};
        int passesLeft[2] = {1, 1};  // 0 = done (a sound without end never gets there)
        bool endless = false;
        bool paused = false;
    };
    mutable std::mutex mu_;
    std::map<int, Active> sounds_;
};

}  // namespace agora::rtc::engine
