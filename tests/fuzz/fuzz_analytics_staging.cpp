// Staging files of the analytics kit are read back at start-up and may hold anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "ketu/analytics/Encoding.h"
#include "ketu/analytics/Staging.h"

using namespace ketu::analytics;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const size_t room = data[0] % 40;
    const size_t piece = 1 + data[1] % 17;
    std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    StagingParser whole(room);
    whole.Feed(text);
    std::deque<std::string> all = whole.Finish();

    // Fed in pieces, the same records come out.
    StagingParser pieces(room);
    for (size_t i = 0; i < text.size(); i += piece) pieces.Feed(text.substr(i, piece));
    if (pieces.Finish() != all) std::abort();

    if (all.size() > room) std::abort();
    for (const auto& record : all) {
        if (!IsStagedRecord(record) || record.find('\n') != std::string::npos) std::abort();
    }
    // Whatever was accepted can be batched and encoded.
    std::deque<std::string> copy = all;
    EncodeBatchBody(JoinBatch({copy.begin(), copy.end()}));
    return 0;
}
