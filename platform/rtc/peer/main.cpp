// ketu-rtc-peer: one participant of a channel with the test camera and microphone. It follows
// the commands of its command line, then those of a control file (a FIFO) when given, and
// prints what the engine reports, one line per event.
//
//   ketu-rtc-peer --channel NAME --uid N [--role teacher|classmate] [--volume-interval MS]
//                 [--dual-stream] [--pattern VIDEOTESTSRC-PATTERN] [--control FIFO] COMMAND...
//   commands: join leave mute-audio unmute-audio mute-video unmute-video loss=PERCENT
//             playout=PATH[,loopback][,cycle=N] pause-playout resume-playout stop-playout
//             effect=ID,PATH,LOOPS,SEND2FAR stop-effect=ID stop-effects
//             wait=SECONDS probe=UID quit
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/IRtcEngine.h"
#include "rtc/RtcTesting.h"

using namespace agora::rtc;
using agora::rtc::testing::SetObject;
using agora::rtc::testing::SetParameters;

namespace {

// Held for one whole line at a time, so text from an engine callback and text from the command
// loop stay apart when they run on different threads.
std::mutex gOut;

// Joins the newline to the text and writes both under the lock, then flushes, because stdout to a
// pipe is block buffered and a reading test would otherwise see events late. The mutex is not
// recursive, so a caller must not hold gOut.
void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Turns engine callbacks into lines of key=value words for a script to parse, with flags as 1 or
// 0. The engine gets a plain pointer to this object, so it has to stay alive until the engine is
// released.
class Printer : public IRtcEngineEventHandler {
public:
    void onJoinChannelSuccess(const char* channel, uid_t uid, int) override {
        Say("joined channel=" + std::string(channel) + " uid=" + std::to_string(uid));
    }
    void onUserJoined(uid_t uid, int) override { Say("user-joined uid=" + std::to_string(uid)); }
    void onUserOffline(uid_t uid, int reason) override {
        Say("user-offline uid=" + std::to_string(uid) + " reason=" + std::to_string(reason));
    }
    void onUserMuteAudio(uid_t uid, bool muted) override {
        Say("mute-audio uid=" + std::to_string(uid) + " muted=" + (muted ? "1" : "0"));
    }
    void onUserMuteVideo(uid_t uid, bool muted) override {
        Say("mute-video uid=" + std::to_string(uid) + " muted=" + (muted ? "1" : "0"));
    }
    void onFirstRemoteVideoFrame(uid_t uid, int width, int height, int) override {
        Say("first-frame uid=" + std::to_string(uid) + " size=" + std::to_string(width) + "x" +
            std::to_string(height));
    }
    void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned count, int) override {
        // One line for each speaker; a report with count 0 prints nothing.
        for (unsigned i = 0; i < count; ++i)
            Say("volume uid=" + std::to_string(speakers[i].uid) +
                " volume=" + std::to_string(speakers[i].volume));
    }
    void onRemoteAudioStats(const RemoteAudioStats& s) override {
        Say("remote-audio uid=" + std::to_string(s.uid) + " loss=" +
            std::to_string(s.audioLossRate) + " delay=" + std::to_string(s.networkTransportDelay));
    }
    void onRemoteVideoStats(const RemoteVideoStats& s) override {
        Say("remote-video uid=" + std::to_string(s.uid) + " loss=" +
            std::to_string(s.packetLossRate) + " fps=" + std::to_string(s.receivedFrameRate) +
            " kbps=" + std::to_string(s.receivedBitrate) + " size=" + std::to_string(s.width) +
            "x" + std::to_string(s.height));
    }
    void onCameraReady() override { Say("camera-ready"); }
    void onError(int err, const char* msg) override {
        // A null message is replaced by empty text, since appending a null char pointer to a
        // std::string is undefined.
        Say("error code=" + std::to_string(err) + " " + (msg ? msg : ""));
    }
};

// Returns the exit code 2, so main can end with "return Usage()"; a failed initialize gives 1
// instead.
int Usage() {
    std::fprintf(stderr,
                 "usage: ketu-rtc-peer --channel NAME --uid N [--role teacher|classmate] "
                 "[--volume-interval MS] [--dual-stream] [--pattern NAME] [--control FIFO] "
                 "COMMAND...\n");
    return 2;
}

// Cuts at commas and keeps empty fields: "a,,b" gives "a", "" and "b", and empty text gives one
// empty part. The result therefore has at least one element, which lets the playout command read
// parts[0] without a check.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        // For the last part comma is npos, and npos - at is still larger than what remains, so
        // substr takes the rest of the text.
        parts.push_back(text.substr(at, comma - at));
        if (comma == std::string::npos) return parts;
        at = comma + 1;
    }
}

// One command; false ends the program.
bool Run(IRtcEngine* engine, const std::string& channel, uid_t uid, const std::string& command) {
    // Stays 0 for commands that have no engine result, such as wait and probe, so the check at the
    // end reports no failure for them.
    int r = 0;
    if (command == "join") {
        r = engine->joinChannel(nullptr, channel.c_str(), nullptr, uid);
    } else if (command == "leave") {
        r = engine->leaveChannel();
        // Printer has no callback for leaving, so the line is printed here, ahead of a possible
        // failure line for the same command.
        Say("left");
    } else if (command == "mute-audio" || command == "unmute-audio") {
        // Kept as text because it is pasted unquoted as a JSON boolean, the same value for both
        // keys.
        const char* m = command == "mute-audio" ? "true" : "false";
        r = SetParameters(engine, std::string("{\"rtc.audio.mute_me\":") + m +
                                      ",\"che.audio.mute_me\":" + m + "}");
    } else if (command == "mute-video" || command == "unmute-video") {
        // The two keys have opposite senses: mute-video sends mute_me true and send false,
        // unmute-video the reverse.
        const bool mute = command == "mute-video";
        r = SetParameters(engine,
                          std::string("{\"rtc.video.mute_me\":") + (mute ? "true" : "false") +
                              ",\"che.video.local.send\":" + (mute ? "false" : "true") + "}");
    } else if (command.rfind("loss=", 0) == 0) {
        r = SetParameters(engine, "{\"ketu.net.send_loss_percent\":" + command.substr(5) + "}");
    } else if (command.rfind("playout=", 0) == 0) {
        // playout=PATH[,loopback][,cycle=N]: the background file, as the classroom starts it.
        const auto parts = Split(command.substr(8));
        bool loopback = false;
        int cycle = 1;
        // Starts at 1 because part 0 is the path. Options may come in any order, unknown ones are
        // ignored and the last cycle wins: "playout=/a.wav,cycle=3" gives loopback false and cycle
        // 3.
        for (size_t i = 1; i < parts.size(); ++i) {
            if (parts[i] == "loopback") loopback = true;
            if (parts[i].rfind("cycle=", 0) == 0) cycle = std::atoi(parts[i].c_str() + 6);
        }
        r = SetObject(engine, "che.audio.start_file_as_playout",
                      "{\"filePath\":\"" + parts[0] +
                          "\",\"loopback\":" + (loopback ? "true" : "false") +
                          ",\"replace\":false,\"cycle\":" + std::to_string(cycle) + "}");
    } else if (command == "pause-playout" || command == "resume-playout") {
        // Both commands write the same key, true to pause and false to resume.
        const bool pause = command == "pause-playout";
        r = agora::rtc::testing::withParameters(engine, [&](IRtcEngineParameter* p) {
            return p->setBool("che.audio.pause_file_as_playout", pause);
        });
    } else if (command == "stop-playout") {
        r = agora::rtc::testing::withParameters(engine, [&](IRtcEngineParameter* p) {
            return p->setBool("che.audio.stop_file_as_playout", true);
        });
    } else if (command.rfind("effect=", 0) == 0) {
        // effect=ID,PATH,LOOPS,SEND2FAR
        const auto parts = Split(command.substr(7));
        // Split keeps empty fields, so "1,/a.wav,," still counts as four parts. A wrong count is
        // reported here and the program goes on with the next command.
        if (parts.size() != 4) {
            Say("unknown-command " + command);
            return true;
        }
        // Only the path is put in quotes; the other three fields go in as typed, so each has to be
        // a JSON value by itself. "effect=3,/a.wav,1,0" gives soundId 3, loopCount 1 and send2far
        // 0.
        r = SetObject(engine, "che.audio.game_play_effect",
                      "{\"soundId\":" + parts[0] + ",\"filePath\":\"" + parts[1] +
                          "\",\"loopCount\":" + parts[2] +
                          ", \"pitch\":1.000000,\"pan\":0.000000,\"gain\":100, \"send2far\":" +
                          parts[3] + ", \"startPos\":0}");
    } else if (command.rfind("stop-effect=", 0) == 0) {
        // 12 is the length of "stop-effect=". The command "stop-effects" does not match that
        // prefix, as its twelfth character is "s" and not "=".
        const int id = std::atoi(command.c_str() + 12);
        r = agora::rtc::testing::withParameters(engine, [&](IRtcEngineParameter* p) {
            return p->setInt("che.audio.game_stop_effect", id);
        });
    } else if (command == "stop-effects") {
        r = agora::rtc::testing::withParameters(engine, [&](IRtcEngineParameter* p) {
            return p->setBool("che.audio.game_stop_all_effects", true);
        });
    } else if (command.rfind("wait=", 0) == 0) {
        // Fractions work: "wait=0.5" sleeps half a second. Later commands wait too, since they run
        // on this same thread.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(command.c_str() + 5)));
    } else if (command.rfind("probe=", 0) == 0) {
        // "probe=0" reaches the local preview and the own microphone, as the tap functions treat
        // uid 0.
        const uid_t who = uid_t(std::strtoul(command.c_str() + 6, nullptr, 10));
        testing::VideoTap tap, second;
        double level = -700;
        // Two bars of the test picture: white at the left, yellow next to it.
        const bool video = testing::videoTap(engine, who, 10, 10, &tap) &&
                           testing::videoTap(engine, who, 60, 10, &second);
        // Asked for whether or not the picture was found, so a user who sends only sound still
        // gets a level.
        const bool audio = testing::audioLevel(engine, who, &level);
        char line[256];
        // The frame count is shown only when both taps succeeded; if the first fails, the second
        // is not tried and its pixel prints as 0,0,0. A level of -700.0 means there was no such
        // audio stream. The cast is needed because %llu expects unsigned long long, which uint64_t
        // need not be.
        std::snprintf(line, sizeof line,
                      "probe uid=%u frames=%llu size=%dx%d pixel=%u,%u,%u pixel2=%u,%u,%u "
                      "level=%.1f",
                      who, video ? (unsigned long long)tap.frames : 0ULL, tap.width, tap.height,
                      tap.red, tap.green, tap.blue, second.red, second.green, second.blue,
                      audio ? level : -700.0);
        Say(line);
    } else if (command == "quit") {
        return false;
    } else if (!command.empty()) {
        // An empty line does not get here: it does nothing and passes, so blank lines in the
        // control file are harmless.
        Say("unknown-command " + command);
        return true;
    }
    // A failed call is only reported and does not stop the run. The code is the engine's own, or
    // -1 when it has no parameter interface.
    if (r != 0) Say("failed command=" + command + " code=" + std::to_string(r));
    return true;
}

}  // namespace

// Reads the options, sets up the engine, runs the commands of the command line and then those of
// the control file, all on this thread. Options and commands may be mixed, because anything that
// does not start with "--" is added to the script.
int main(int argc, char** argv) {
    std::string channel, role = "classmate", control;
    uid_t uid = 0;
    int volumeInterval = 0;
    bool dualStream = false;
    std::string pattern;
    std::vector<std::string> script;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it, so it is not read again as a command.
        // At the end of the line it gives empty text, which for --uid becomes 0 and is refused
        // below.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--channel")
            channel = value();
        else if (a == "--uid")
            uid = uid_t(std::strtoul(value().c_str(), nullptr, 10));
        else if (a == "--role")
            role = value();
        else if (a == "--control")
            control = value();
        else if (a == "--volume-interval")
            volumeInterval = std::atoi(value().c_str());
        else if (a == "--dual-stream")
            dualStream = true;
        else if (a == "--pattern")
            pattern = value();
        else if (a.rfind("--", 0) == 0)
            return Usage();
        else
            script.push_back(a);
    }
    // Uid 0 is refused because it stands for the local user in the tap functions; it is also what
    // strtoul gives for text without a number.
    if (channel.empty() || uid == 0 || (role != "teacher" && role != "classmate")) return Usage();

    Printer printer;
    IRtcEngine* engine = createRtcEngine();
    RtcEngineContext context;
    context.eventHandler = &printer;
    context.appId = "";
    if (engine->initialize(context) != 0) return 1;
    engine->setChannelProfile(1);
    engine->setClientRole(1);
    engine->enableAudio();
    engine->enableVideo();
    if (volumeInterval > 0)
        SetObject(engine, "che.audio.volume_indication",
                  "{\"interval\":" + std::to_string(volumeInterval) + ",\"smooth\":3,\"vad\":0}");
    // A pattern the engine does not accept counts as wrong usage and ends the program before
    // "ready" is printed.
    if (!pattern.empty() &&
        SetParameters(engine, "{\"ketu.test.camera_pattern\":\"" + pattern + "\"}") != 0)
        return Usage();
    if (dualStream) {
        // As the classroom asks for it: a low stream beside the main one.
        SetParameters(engine,
                      "{\"rtc.dual_stream_mode\":true,\"che.video.enableLowBitRateStream\":1}");
        SetParameters(engine,
                      "{\"che.video.lowBitRateStreamParameter\":{\"width\":160,\"height\":120,"
                      "\"frameRate\":15,\"bitRate\":65}}");
    }
    // Comes after all settings, so a script that waits for this line knows the setup calls are
    // done. The role is only checked and printed; the engine gets client role 1 for both.
    Say("ready role=" + role + " uid=" + std::to_string(uid));

    bool running = true;
    // After quit the remaining commands are skipped, and the control file is not opened either.
    for (const auto& command : script)
        if (running) running = Run(engine, channel, uid, command);
    if (running && !control.empty()) {
        // Opening a FIFO for reading blocks until a writer opens it. Reading ends when the last
        // writer closes it, and the program with it, so a driver has to keep its end open between
        // commands.
        std::ifstream in(control);
        std::string line;
        while (running && std::getline(in, line)) running = Run(engine, channel, uid, line);
    }
    // Has to come before main returns, while printer still exists to take callbacks.
    engine->release(true);
    Say("bye");
    return 0;
}
