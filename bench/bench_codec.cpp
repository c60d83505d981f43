// Throughput of our MD5, Base64 and URL encoding against their anchors (OpenSSL, libcurl) on
// 1 MiB inputs. Prints ours / anchor throughput for each pair at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "PwCommon/StringUtil.h"

namespace {

// At 1048576 bytes the size fits the int and unsigned int lengths the codecs take. It is not a
// multiple of 3 (the remainder is 1), so Base64 runs also cover the padded tail.
constexpr std::size_t kInputSize = 1 << 20;

// Built once on the first call and shared from then on. Callers fetch it before their timed loop,
// so generating it is not measured, and the fixed seed gives both sides of a pair, and every run,
// the same bytes.
const std::string& RandomBytes() {
    static const std::string bytes = [] {
        std::mt19937 random(20240101);
        std::string b(kInputSize, '\0');
        for (char& c : b) c = static_cast<char>(random() & 0xFF);
        return b;
    }();
    return bytes;
}

// URL-like text: mostly letters and digits, some blanks, punctuation and UTF-8.
const std::string& UrlText() {
    static const std::string text = [] {
        static const char* fragments[] = {"lesson",       "id=",   "12345", " ", "&",  "/",
                                          "\xE4\xB8\xAD", "token", "-_.~",  "?", "x%y"};
        std::mt19937 random(7);
        std::string t;
        while (t.size() < kInputSize)
            t += fragments[random() % (sizeof fragments / sizeof *fragments)];
        // The loop stops at or just past the target, so the last fragment may be cut, even inside
        // the three-byte character; what matters is the exact size.
        t.resize(kInputSize);
        return t;
    }();
    return text;
}

// Both decoders read this one text, produced by our encoder, so they do the same work.
const std::string& EncodedBytes() {
    static const std::string encoded = ZRPW::StringUtil::Base64Encode(RandomBytes());
    return encoded;
}

// Call after the timed loop, when the iteration count is final. The library turns this total into
// the bytes_per_second counter that RatioReporter looks up; without it a run gets no ratio.
void SetBytes(benchmark::State& state, std::size_t perIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
}

void Md5Ours(benchmark::State& state) {
    // A private copy, since Buffer2Md5 takes a non-const pointer and the shared input must stay as
    // it is for the other benchmarks.
    std::string data = RandomBytes();
    unsigned char digest[16];
    for (auto _ : state) {
        ZRPW::StringUtil::Buffer2Md5(reinterpret_cast<unsigned char*>(&data[0]),
                                     static_cast<unsigned int>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    SetBytes(state, data.size());
}

void Md5OpenSsl(benchmark::State& state) {
    const std::string& data = RandomBytes();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    SetBytes(state, data.size());
}

void Base64EncodeOurs(benchmark::State& state) {
    const std::string& data = RandomBytes();
    for (auto _ : state) {
        std::string encoded = ZRPW::StringUtil::Base64Encode(data);
        benchmark::DoNotOptimize(encoded.data());
    }
    SetBytes(state, data.size());
}

void Base64EncodeOpenSsl(benchmark::State& state) {
    const std::string& data = RandomBytes();
    for (auto _ : state) {
        // Sized and filled per call, like the std::string our encoder returns.
        std::string encoded((data.size() + 2) / 3 * 4 + 1, '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        benchmark::DoNotOptimize(encoded.data());
    }
    SetBytes(state, data.size());
}

void Base64DecodeOurs(benchmark::State& state) {
    const std::string& encoded = EncodedBytes();
    for (auto _ : state) {
        std::string decoded = ZRPW::StringUtil::Base64Decode(encoded);
        benchmark::DoNotOptimize(decoded.data());
    }
    // Counts the Base64 characters read, not the bytes decoded. The anchor counts the same way, so
    // the ratio holds, but the figure is not comparable with the encode rows.
    SetBytes(state, encoded.size());
}

void Base64DecodeOpenSsl(benchmark::State& state) {
    const std::string& encoded = EncodedBytes();
    for (auto _ : state) {
        // EVP_DecodeBlock writes three bytes for each four characters, padding included: 1398104
        // characters need 1048578 bytes, two more than the original input.
        std::string decoded(encoded.size() / 4 * 3, '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&decoded[0]),
                                      reinterpret_cast<const unsigned char*>(encoded.data()),
                                      static_cast<int>(encoded.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(decoded.data());
    }
    SetBytes(state, encoded.size());
}

void UrlEncodeOurs(benchmark::State& state) {
    const std::string& text = UrlText();
    for (auto _ : state) {
        std::string encoded = ZRPW::StringUtil::UrlEncode(text);
        benchmark::DoNotOptimize(encoded.data());
    }
    SetBytes(state, text.size());
}

void UrlEncodeCurl(benchmark::State& state) {
    const std::string& text = UrlText();
    // Created outside the loop so that handle setup stays out of the timing.
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        char* escaped = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
        // Copied into a std::string, as a caller of ours would get it.
        std::string encoded = escaped ? escaped : "";
        // The escaped text is libcurl's allocation and must go back through curl_free, once per
        // iteration and only after the copy above.
        curl_free(escaped);
        benchmark::DoNotOptimize(encoded.data());
    }
    curl_easy_cleanup(curl);
    SetBytes(state, text.size());
}

// RatioReporter parses these names: the text before the slash pairs two runs, exactly "ours" marks
// our side, anything else counts as the anchor, and the text after the colon is its printed label.
BENCHMARK(Md5Ours)->Name("Md5/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Md5OpenSsl)->Name("Md5/anchor:openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64EncodeOurs)->Name("Base64Encode/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64EncodeOpenSsl)->Name("Base64Encode/anchor:openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64DecodeOurs)->Name("Base64Decode/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64DecodeOpenSsl)->Name("Base64Decode/anchor:openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK(UrlEncodeOurs)->Name("UrlEncode/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(UrlEncodeCurl)->Name("UrlEncode/anchor:curl")->Unit(benchmark::kMicrosecond);

// Console output as usual, plus the throughput of each run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With --benchmark_repetitions the median stands for the pair; else the one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            // The registered name alone, without suffixes such as the repetition count, which
            // would otherwise end up in the side and stop it from equalling "ours".
            const std::string name = run.run_name.function_name;
            const std::size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            const std::string subject = name.substr(0, slash);
            const std::string side = name.substr(slash + 1);
            Pair& pair = results_[subject];
            const bool ours = side == "ours";
            bool& fromMedian = ours ? pair.oursFromMedian : pair.anchorFromMedian;
            // A median is not overwritten by a single run, while single runs overwrite each other.
            // Repetitions of 1000, 950 and 900 leave 900 until the median, 950, replaces it.
            if (fromMedian && !median) continue;
            fromMedian = median;
            (ours ? pair.ours : pair.anchor) = it->second.value;
            // "anchor:openssl" gives "openssl". With no colon, npos + 1 wraps to 0 and the whole
            // side becomes the label.
            if (!ours) pair.anchorName = side.substr(side.find(':') + 1);
        }
    }

    void PrintRatios() const {
        std::printf("\n%-14s %14s %14s  %-8s %s\n", "subject", "ours MiB/s", "anchor MiB/s",
                    "anchor", "ours/anchor");
        for (const auto& [subject, r] : results_) {
            // Zero means that side was not measured, for instance when a filter selected only one
            // of the pair; skipping it also avoids dividing by zero.
            if (r.ours <= 0 || r.anchor <= 0) continue;
            // The ratio is above 1 when ours is faster: 524288000 against 1048576000 bytes per
            // second prints 500.0, 1000.0 and 0.50.
            std::printf("%-14s %14.1f %14.1f  %-8s %.2f\n", subject.c_str(), r.ours / 1048576.0,
                        r.anchor / 1048576.0, r.anchorName.c_str(), r.ours / r.anchor);
        }
    }

private:
    struct Pair {
        double ours = 0;
        double anchor = 0;
        std::string anchorName;
        bool oursFromMedian = false;
        bool anchorFromMedian = false;
    };
    // Keyed by subject, so the table comes out in alphabetical order, not in order of
    // registration.
    std::map<std::string, Pair> results_;
};

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Removes the flags it recognises from argv, so whatever remains for the next check is a
    // mistyped or unknown argument and ends the program before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which fills the reporter's results through ReportRuns.
    reporter.PrintRatios();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
