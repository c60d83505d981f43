// The update worker's analytics events reach a real collector on loopback.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/analytics/AnalyticsTestUtil.h"
#include "ketu/analytics/Kit.h"
#include "ketuupdate/AnalyticsReporter.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

using ketuupdate::AnalyticsReporter;
using testsupport::LocalHttpServer;
using testsupport::Route;

namespace {

// Runs the reporter against a local HTTP server that records each request. A typical test calls
// Init(), tracks some events, calls Uninit() to drain the queue and only then looks at Posts().
// Reading earlier could miss events still waiting to be sent.
class AnalyticsReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        SetCollector(200);
    }

    void TearDown() override {
        // The tests call Uninit() themselves, so this has to bear a repeat; it does the work when
        // an assertion ended a test early. The reporter stops before the kit it sends through.
        AnalyticsReporter::Uninit();
        // The updater never shuts the kit down; tests do, so that each starts a fresh one.
        ketu::analytics::Kit::Shutdown();
    }

    // Can be called again in mid-test to change how later requests are answered.
    void SetCollector(int status, int delayMs = 0) {
        Route route;
        route.status = status;
        route.delayMs = delayMs;
        ASSERT_TRUE(server_->SetRoute("/sa", route));
    }

    // Every test points the reporter at the same file name in its own directory, so staged records
    // cannot leak from one test to another. A failed assertion leaves this helper only, not the
    // test that called it.
    void Init(const std::string& machineId, int userType = 0) {
        ASSERT_TRUE(AnalyticsReporter::Init(dir_.file("sensor.dat"), server_->baseUrl() + "/sa",
                                            machineId, false, 20, "4.11.5", "win32", "6.1.7601",
                                            userType));
    }

    // Each POST decoded on its own, as records.
    std::vector<std::vector<std::string>> Posts() const {
        // One inner list per request, in order of arrival: a POST with a, then one with a and b,
        // gives {{"a"}, {"a", "b"}}.
        std::vector<std::vector<std::string>> posts;
        for (const auto& request : server_->Requests()) {
            std::string batch = testsupport::DecodeBody(request.body);
            rapidjson::Document doc;
            doc.Parse(batch.c_str());
            std::vector<std::string> records;
            if (!doc.HasParseError() && doc.IsArray()) {
                for (const auto& record : doc.GetArray()) {
                    // Odd input turns into a marker text, here and below, so a comparison fails
                    // with something readable instead of crashing on a missing member.
                    records.push_back(record.HasMember("properties") &&
                                              record["properties"].HasMember("sender")
                                          ? record["properties"]["sender"].GetString()
                                          : std::string("<no sender>"));
                }
            } else {
                records.push_back("<bad batch: " + batch + ">");
            }
            posts.push_back(records);
        }
        return posts;
    }

    testsupport::TempDir dir_;
    std::unique_ptr<LocalHttpServer> server_;
};

}  // namespace

TEST_F(AnalyticsReporterTest, EachTrackIsOnePostWithTheEventProperties) {
    Init("machine-1");
    AnalyticsReporter::Track("zu_log", "check \"update\" start");
    AnalyticsReporter::Track("zu_error", "download failed");
    // Waits for the queued events, so both POSTs have been made when the requests are counted.
    AnalyticsReporter::Uninit();

    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("User-Agent"), "SensorsAnalytics CPP SDK 0.1");
    std::string batch = testsupport::DecodeBody(requests[0].body);
    // The quotes in the message must travel escaped, or the batch would not be valid JSON.
    EXPECT_NE(batch.find("\"sender\":\"check \\\"update\\\" start\""), std::string::npos) << batch;

    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(batch.c_str()).HasParseError()) << batch;
    ASSERT_TRUE(doc.IsArray());
    ASSERT_EQ(doc.Size(), 1u);
    const auto& record = doc[0];
    // RapidJSON keeps members in document order, so this checks that _track_id is written first.
    EXPECT_STREQ(record.MemberBegin()->name.GetString(), "_track_id");
    EXPECT_TRUE(record["_track_id"].IsInt());
    EXPECT_STREQ(record["event"].GetString(), "page_trigger_onlineclassroom");
    EXPECT_STREQ(record["distinct_id"].GetString(), "machine-1");
    EXPECT_STREQ(record["lib"]["$lib_version"].GetString(), "0.1");
    std::map<std::string, std::string> props;
    for (auto it = record["properties"].MemberBegin(); it != record["properties"].MemberEnd();
         ++it) {
        // GetString() may be called on strings only, so another type has to stop the test here.
        ASSERT_TRUE(it->value.IsString()) << it->name.GetString();
        props[it->name.GetString()] = it->value.GetString();
    }
    std::map<std::string, std::string> expected = {
        {"$device_id", "machine-1"},
        {"$lib", "cpp"},
        {"$lib_version", "0.1"},
        {"$os", "win32"},
        {"$os_version", "6.1.7601"},
        {"app_build_version", "4.11.5"},
        {"app_name", "pc_app_s"},
        {"class_id", ""},
        {"event_id", "zu_log"},
        {"room_id", ""},
        {"sender", "check \"update\" start"},
        {"student_id", ""},
        {"u_id", ""},
    };
    // Compares the whole map, so a property too many fails just as a missing one does.
    EXPECT_EQ(props, expected);

    EXPECT_EQ(Posts()[1], std::vector<std::string>{"download failed"});
    EXPECT_NE(testsupport::DecodeBody(requests[1].body).find("\"event_id\":\"zu_error\""),
              std::string::npos);
}

TEST_F(AnalyticsReporterTest, TeacherAppName) {
    // User type 1 changes the app name from pc_app_s to pc_app_t; the user id stays empty as for
    // type 0.
    Init("machine-1", 1);
    AnalyticsReporter::Track("zu_log", "t");
    AnalyticsReporter::Uninit();
    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string batch = testsupport::DecodeBody(requests[0].body);
    EXPECT_NE(batch.find("\"app_name\":\"pc_app_t\""), std::string::npos) << batch;
    EXPECT_NE(batch.find("\"u_id\":\"\""), std::string::npos) << batch;
}

TEST_F(AnalyticsReporterTest, RefusedMachineIdTurnsAnalyticsOff) {
    // One id is empty, the other 256 characters long. Init() still has to return true for both, as
    // the helper asserts it: the caller sees no error, and tracking simply does nothing.
    for (const std::string& id : {std::string(), std::string(256, 'm')}) {
        Init(id);
        AnalyticsReporter::Track("zu_log", "one");
        AnalyticsReporter::Track("zu_log", "two");
        AnalyticsReporter::Uninit();  // every queued task has run
        EXPECT_TRUE(server_->Requests().empty()) << id.size();
        // Tells a kit that never started from one that started and sent nothing.
        EXPECT_FALSE(ketu::analytics::Kit::IsInitialized());
    }
}

TEST_F(AnalyticsReporterTest, FailedPostsWaitForTheNextFlush) {
    SetCollector(500);
    Init("machine-1");
    AnalyticsReporter::Track("zu_log", "a");
    AnalyticsReporter::Track("zu_log", "b");
    // Both POSTs must have arrived while the collector still answers 500. Switching earlier could
    // let the second one succeed, and "a" and "b" would not be sent again with "c".
    ASSERT_TRUE(server_->WaitForRequests(2, std::chrono::seconds(20)));
    SetCollector(200);
    AnalyticsReporter::Track("zu_log", "c");
    AnalyticsReporter::Uninit();
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0], std::vector<std::string>{"a"});
    EXPECT_EQ(posts[1], (std::vector<std::string>{"a", "b"}));
    // Nothing is lost or reordered: each refused batch stays and goes out ahead of the next event.
    EXPECT_EQ(posts[2], (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(AnalyticsReporterTest, StagingFileIsReadOnceAndEmptied) {
    // One valid record and one line that is not JSON. The bad line must be dropped without taking
    // the good one with it.
    const std::string staging =
        dir_.write("sensor.dat", "{\"properties\":{\"sender\":\"staged\"}}\nnot a record\n");
    Init("machine-1");
    AnalyticsReporter::Track("zu_log", "live");
    AnalyticsReporter::Track("zu_log", "second");
    AnalyticsReporter::Uninit();
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    // The staged record leaves with the first live event and ahead of it. Its absence from the
    // second POST shows that the file was not read again.
    EXPECT_EQ(posts[0], (std::vector<std::string>{"staged", "live"}));
    EXPECT_EQ(posts[1], std::vector<std::string>{"second"});
    EXPECT_EQ(testsupport::ReadFileBytes(staging), "");
}

TEST_F(AnalyticsReporterTest, TrackNeverWaitsForTheCollector) {
    SetCollector(200, /*delayMs=*/9000);  // every POST runs into the 3-second time-out
    Init("machine-1");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) AnalyticsReporter::Track("zu_log", "slow " + std::to_string(i));
    // If Track() waited for its POST, the first call alone would take the three seconds of the
    // time-out, beyond this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The first POST has to reach the slow collector before the route turns fast, or nothing would
    // time out.
    ASSERT_TRUE(server_->WaitForRequests(1, std::chrono::seconds(20)));
    SetCollector(200);
    AnalyticsReporter::Uninit();  // drains: each remaining track still flushes
    auto posts = Posts();
    // The first POST timed out; its record went out with the next track's flush.
    ASSERT_EQ(posts.size(), 3u);
    // "slow 0" appears twice because the collector records a request even when the client gives up
    // on it. The second POST succeeds and clears both records, so the third carries "slow 2"
    // alone.
    EXPECT_EQ(posts[0], std::vector<std::string>{"slow 0"});
    EXPECT_EQ(posts[1], (std::vector<std::string>{"slow 0", "slow 1"}));
    EXPECT_EQ(posts[2], std::vector<std::string>{"slow 2"});
}

TEST_F(AnalyticsReporterTest, TracksFromManyThreadsAllArrive) {
    Init("machine-1");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, as the loop variable changes while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 5; ++i)
                AnalyticsReporter::Track("zu_log", std::to_string(t) + ":" + std::to_string(i));
        });
    }
    // Join first: an event tracked after Uninit() would be dropped, as the next test shows.
    for (auto& thread : threads) thread.join();
    AnalyticsReporter::Uninit();
    std::set<std::string> senders;
    for (const auto& post : Posts()) senders.insert(post.begin(), post.end());
    // 4 threads with 5 events each give 20 different texts, from "0:0" to "3:4". A set is used
    // because the order between threads is not fixed; the request count then rules out duplicates
    // and merged batches.
    EXPECT_EQ(senders.size(), 20u);
    EXPECT_EQ(server_->Requests().size(), 20u);
}

TEST_F(AnalyticsReporterTest, TrackAfterUninitIsNeverSent) {
    Init("machine-1");
    AnalyticsReporter::Track("zu_log", "before");
    AnalyticsReporter::Uninit();
    AnalyticsReporter::Track("zu_log", "after");
    // Ends the first run completely, so that the next Init() starts a new kit with another machine
    // id.
    ketu::analytics::Kit::Shutdown();

    // A new run: whatever was left behind must not run on the new pool.
    Init("machine-2");
    AnalyticsReporter::Track("zu_log", "new run");
    AnalyticsReporter::Uninit();
    auto posts = Posts();
    // The server keeps requests from both runs. A leaked "after" would show up as a third POST or
    // as an extra record next to "new run".
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0], std::vector<std::string>{"before"});
    EXPECT_EQ(posts[1], std::vector<std::string>{"new run"});
}
