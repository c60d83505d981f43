// The media benchmarks' own camera, microphone and speaker, as GStreamer devices that the engine
// lists and selects like any other ("bench:camera", "bench:microphone", "bench:speaker"), and
// as plain elements for the bare pipelines. The camera shows a flat picture, dark or bright;
// the microphone gives silence or a tone; the bench switches them and notes when the first
// switched frame or sample block left the device. The speaker plays in time (a synchronised
// sink, as a sound card) and notes when a tone first reaches it.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>

namespace rtcbench {

using Clock = std::chrono::steady_clock;

constexpr const char* kBenchCameraId = "bench:camera";
constexpr const char* kBenchMicrophoneId = "bench:microphone";
constexpr const char* kBenchSpeakerId = "bench:speaker";
constexpr int kWidth = 280, kHeight = 210, kFps = 15;  // the engine's default configuration

// Which side a speaker belongs to, so that the two systems of one run are told apart.
enum Side { kEngineSide = 0, kBareSide = 1 };

// Registers the device provider (once, after gst_init).
bool RegisterBenchDevices();

// The elements the devices make; a speaker made through the device list is the engine's side.
GstElement* MakeBenchCamera();
GstElement* MakeBenchMicrophone();
GstElement* MakeBenchSpeaker(Side side);

// Starts the threads that feed every bench camera (15 pictures a second) and microphone (10 ms
// blocks), in real time; Stop ends them and lets the elements go.
void StartStimulus();
void StopStimulus();

// Switches the picture or the tone; returns when the first switched frame or block was pushed,
// with the time just before that push.
Clock::time_point SetBright(bool bright);
Clock::time_point SetTone(bool on);

// Arms the speakers of both sides for the next tone onset.
void ArmOnset();
// When the speaker of side first played a loud block after ArmOnset; false at the deadline.
bool WaitOnset(Side side, Clock::time_point deadline, Clock::time_point* at);
// Waits until the speaker of side played a quiet block (the tone has gone).
bool WaitQuiet(Side side, Clock::time_point deadline);

// The brightness (0..255) of a BGRx picture's pixel.
int BrightnessOf(uint8_t r, uint8_t g, uint8_t b);

}  // namespace rtcbench
