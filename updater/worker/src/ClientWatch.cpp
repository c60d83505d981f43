#include "ketuupdate/worker/ClientWatch.h"

#include <cstdlib>
#include <string>


namespace ketuupdate {

WorkerTiming WorkerTiming::FromEnvironment() {
    WorkerTiming timing;
    // Never a setting of the settings file: a deployment must not shorten the give-up by
    // accident.
    const char* raw = std::getenv(kTestTickVariable);
    if (raw == nullptr || *raw == '\0') {
        return timing;
    }
    const std::string text = raw;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Only a shorter tick is accepted: the product's schedule is never made slower.
    if (end == text.c_str() || *end != '\0' || value < 10 || value > 1000) {
        return timing;
    }
    timing.tick_ms = static_cast<int>(value);
    timing.exit_poll_ms = timing.tick_ms / 10 > 0 ? timing.tick_ms / 10 : 1;
    return timing;
}

ClientWatch::Action ClientWatch::OnTick(int exitMode, bool clientAlive, std::int64_t silence) {
    if (exitMode == kExitWithWork && clientAlive) {
        return Action::kWaitForEnd;
    }
    if (!clientAlive || silence > kGiveUpUnits) {
        return Action::kLeave;
    }
    if (silence < kQuietUnits) {
        counter_ = 0;
    }
    counter_ += 1;
    if (counter_ >= kHeartBeatEvery) {
        last_index_ = counter_;
        counter_ = 0;
        return Action::kHeartBeat;
    }
    return Action::kNothing;
}

}  // namespace ketuupdate
