// The texts of the update records as the client's update messages carry them. Pure functions
// over the updater's texts (outside input), kept apart so that they can be fuzzed.
#pragma once

#include <string>

namespace cefkit {

struct OfferText {
    bool latest = false;   // the note is of the client's own version: message 8
    std::string strategy;  // the note's update type
    std::string json;      // message 7: {"notes","strategy","version"}
};

// A release note: false when it has no string "data"."title".
bool ReadReleaseNote(const std::string& body, const std::string& clientVersion, OfferText* offer);
// A progress record: {"now","speed","total"}; false unless all three are strings.
bool ReadProgress(const std::string& json, std::string* out);
// A result record: {"msg","result"}; false unless both are strings.
bool ReadResult(const std::string& json, std::string* out, bool* success);

}  // namespace cefkit
