// The kit against a real collector on loopback: batches, failures, time-out and staging.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AnalyticsTestUtil.h"
#include "ketu/analytics/Client.h"
#include "ketu/analytics/Kit.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

using namespace ketu::analytics;
using testsupport::LocalHttpServer;
using testsupport::Route;

namespace {

// Runs Client and Kit against a loopback server whose /sa route each test sets to answer, fail,
// stall or drop the connection. The usual path is Make, then TrackNumbered to queue records, a
// snapshot from QueuedRecords, and Flush; what the server received is then decoded and compared
// with the snapshot. The snapshot has to come before Flush, because a successful flush empties the
// queue. The server keeps its requests until they are cleared, so tests with several phases clear
// them in between. Staging tests pass one file from client to client to stand for successive runs
// of a program.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

class AnalyticsClient : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        SetCollector(200);
    }

    // Replaces the answer for /sa from here on, so a test can change the collector's behaviour
    // between two flushes of the same client. With drop set, the status does not reach the client.
    void SetCollector(int status, int delayMs = 0, bool drop = false) {
        Route route;
        route.status = status;
        // The failure text matters: FailureReportsByVersion looks for it in what version 0.4
        // prints.
        route.body = status == 200 ? "ok" : "collector says no";
        route.delayMs = delayMs;
        route.dropConnection = drop;
        ASSERT_TRUE(server_->SetRoute("/sa", route));
    }

    std::string Url() const { return server_->baseUrl() + "/sa?project=YOKS"; }

    // Returns null if Create refuses the options. Console lines are switched off here, so a test
    // that wants them has to switch them on again.
    std::unique_ptr<Client> Make(KitVersion version = KitVersion::V0_4, size_t maxRecords = 100,
                                 const std::string& staging = std::string()) {
        ClientOptions options;
        options.version = version;
        options.serverUrl = Url();
        options.distinctId = "ketulumaro_win_student_app";
        options.maxRecords = maxRecords;
        options.stagingFile = staging;
        auto client = Client::Create(options);
        if (client) client->SetConsoleLog(false);
        return client;
    }

    // Queues one record for each n from `from` up to but not including `to`, so n shows which
    // records survived and in what order. A failed ASSERT leaves this helper, not the test that
    // called it.
    static void TrackNumbered(Client& client, int from, int to) {
        for (int i = from; i < to; ++i) {
            Properties props;
            props.SetInt("n", i);
            ASSERT_TRUE(client.Track("page_trigger", props));
        }
    }

    // Batches the collector received, decoded independently of the kit.
    std::vector<std::string> ReceivedBatches() const {
        std::vector<std::string> batches;
        for (const auto& request : server_->Requests()) {
            // A prefix match, because the recorded path still carries the query string
            // "?project=YOKS".
            if (request.path.rfind("/sa", 0) == 0)
                batches.push_back(testsupport::DecodeBody(request.body));
        }
        return batches;
    }

    // googletest builds a new fixture for each test, so each has its own folder and staging files
    // of the same name do not meet.
    testsupport::TempDir dir_;
    std::unique_ptr<LocalHttpServer> server_;
};

}  // namespace

TEST_F(AnalyticsClient, BatchDecodesBackToTheQueuedRecords) {
    auto client = Make();
    ASSERT_TRUE(client);
    TrackNumbered(*client, 0, 3);
    Properties quoted;
    quoted.SetString("sender", "install \"C:/x\" done");
    ASSERT_TRUE(client->Track("page_trigger", quoted));
    // Taken before the flush, which empties the queue; these strings are the reference for the
    // batch.
    std::vector<std::string> records = client->QueuedRecords();
    ASSERT_EQ(records.size(), 4u);

    EXPECT_TRUE(client->Flush());
    EXPECT_EQ(client->QueuedCount(), 0u);
    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/sa?project=YOKS");
    EXPECT_EQ(request.header("User-Agent"), "SensorsAnalytics CPP SDK 0.4");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    std::string batch = testsupport::DecodeBody(request.body);
    EXPECT_EQ(batch, testsupport::Join(records));
    // The comparison with Join takes its records from the kit itself and so would not notice wrong
    // escaping. This literal does: the quotes inside the value must arrive as \".
    EXPECT_NE(batch.find("\"sender\":\"install \\\"C:/x\\\" done\""), std::string::npos) << batch;

    // Nothing left: a second flush sends nothing and succeeds.
    EXPECT_TRUE(client->Flush());
    EXPECT_EQ(server_->Requests().size(), 1u);
}

// 65 records stay under the queue's maximum of 100, so none is dropped, and one Flush has to send
// three requests of 30, 30 and 5.
TEST_F(AnalyticsClient, BatchesHoldAtMostThirtyRecordsOldestFirst) {
    auto client = Make();
    TrackNumbered(*client, 0, 65);
    std::vector<std::string> records = client->QueuedRecords();
    ASSERT_EQ(records.size(), 65u);
    EXPECT_TRUE(client->Flush());
    std::vector<std::string> expected = {
        testsupport::Join({records.begin(), records.begin() + 30}),
        testsupport::Join({records.begin() + 30, records.begin() + 60}),
        testsupport::Join({records.begin() + 60, records.end()})};
    EXPECT_EQ(ReceivedBatches(), expected);
}

// Each case has two phases: a flush that must fail and keep its records, then a flush of the same
// client that must deliver them. The last case answers 200 but drops the connection, so the
// configured status alone does not make a success.
TEST_F(AnalyticsClient, OnlyStatus200IsSuccess) {
    struct Case {
        int status;
        bool drop;
    } cases[] = {{201, false}, {204, false}, {302, false}, {404, false},
                 {500, false}, {503, false}, {200, true}};
    for (const auto& c : cases) {
        SetCollector(c.status, 0, c.drop);
        server_->ClearRequests();
        auto client = Make();
        TrackNumbered(*client, 0, 2);
        std::vector<std::string> records = client->QueuedRecords();
        EXPECT_FALSE(client->Flush()) << c.status << " drop " << c.drop;
        // One request for one failed flush: the client must not try again by itself within the
        // call.
        EXPECT_EQ(server_->Requests().size(), 1u) << c.status;
        // The failed batch waits, unchanged and in order, for the next flush.
        EXPECT_EQ(client->QueuedRecords(), records) << c.status;

        SetCollector(200);
        server_->ClearRequests();
        EXPECT_TRUE(client->Flush()) << c.status;
        // One batch with exactly the old records shows that the failure neither lost nor doubled
        // them.
        EXPECT_EQ(ReceivedBatches(), std::vector<std::string>{testsupport::Join(records)});
        EXPECT_EQ(client->QueuedCount(), 0u);
    }
}

TEST_F(AnalyticsClient, CollectorDownKeepsRecordsForTheNextFlush) {
    const std::string staging = dir_.file("run");
    // The port has to be read while the server still exists; the reset that follows frees it.
    int port = server_->port();
    server_.reset();  // nothing listens on the port any more
    ClientOptions options;
    options.serverUrl = "http://127.0.0.1:" + std::to_string(port) + "/sa";
    options.distinctId = "id";
    options.stagingFile = staging;
    auto client = Client::Create(options);
    client->SetConsoleLog(false);
    // 35 records make two batches, so the check below also covers the records behind the batch
    // that failed.
    TrackNumbered(*client, 0, 35);
    std::vector<std::string> records = client->QueuedRecords();
    // The second attempt starts from what the first put back, so records that were doubled or
    // reordered on their return would show here.
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(client->Flush());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("SensorsAnalytics SDK send failed: "), std::string::npos) << err;
        EXPECT_EQ(client->QueuedRecords(), records);
    }
    // The records must be in the staging file when this returns, as the next client has no other
    // source for them.
    client->Shutdown();

    // The next run finds the collector up and sends them, oldest first.
    server_ = LocalHttpServer::Start();
    ASSERT_TRUE(server_);
    SetCollector(200);
    options.serverUrl = Url();
    auto next = Client::Create(options);
    next->SetConsoleLog(false);
    // This client has tracked nothing itself, so both batches, 30 and 5 records, come from the
    // staging file.
    EXPECT_TRUE(next->Flush());
    EXPECT_EQ(ReceivedBatches(),
              (std::vector<std::string>{testsupport::Join({records.begin(), records.begin() + 30}),
                                        testsupport::Join({records.begin() + 30, records.end()})}));
}

// Version 0.4 reports on stderr with the collector's reply text, version 0.1 on stdout with the
// status code. Each capture therefore watches the stream of its own version.
TEST_F(AnalyticsClient, FailureReportsByVersion) {
    SetCollector(500);
    auto v4 = Make(KitVersion::V0_4);
    TrackNumbered(*v4, 0, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(v4->Flush());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "SensorsAnalytics SDK send failed: collector says no"),
              std::string::npos);

    auto v1 = Make(KitVersion::V0_1);
    TrackNumbered(*v1, 0, 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v1->Flush());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("reportsdk send error code : 500"),
              std::string::npos);

    // v1 still holds its record from the failed flush, so there is something to send without
    // tracking again. With no reply there is no status, and the code reported is 0.
    SetCollector(200, 0, /*drop=*/true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v1->Flush());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("reportsdk send error code : 0"),
              std::string::npos);
}

// The collector waits 9 seconds, far past the client's limit. The lower bound of 2.5 seconds rules
// out an immediate failure, and the upper bound of 8 leaves room for a slow machine while still
// ending before the reply would come.
TEST_F(AnalyticsClient, SlowCollectorTimesOutAfterThreeSeconds) {
    SetCollector(200, /*delayMs=*/9000);
    auto client = Make();
    TrackNumbered(*client, 0, 2);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Flush());
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(8000));
    EXPECT_EQ(client->QueuedCount(), 2u);
}

// Eight records go into a queue of five: n = 0, 1 and 2 are pushed out and 3 to 7 remain.
TEST_F(AnalyticsClient, QueueDropsTheOldestBeyondItsMaximum) {
    SetCollector(500);
    auto client = Make(KitVersion::V0_4, 5);
    TrackNumbered(*client, 0, 8);
    std::vector<std::string> records = client->QueuedRecords();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_NE(records.front().find("\"n\":3"), std::string::npos) << records.front();
    EXPECT_NE(records.back().find("\"n\":7"), std::string::npos) << records.back();
    EXPECT_FALSE(client->Flush());
    // Putting a failed batch back into a full queue must not push out more records.
    EXPECT_EQ(client->QueuedRecords(), records);
}

TEST_F(AnalyticsClient, ConsoleLines) {
    auto client = Make();
    // Make switched the console off, so it is switched on before the first Track; both the add and
    // the flush line are expected.
    client->SetConsoleLog(true);
    testing::internal::CaptureStdout();
    TrackNumbered(*client, 0, 1);
    EXPECT_TRUE(client->Flush());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("add record: {"), std::string::npos) << out;
    EXPECT_NE(out.find("flush record : [{"), std::string::npos) << out;

    client->SetConsoleLog(false);
    testing::internal::CaptureStdout();
    TrackNumbered(*client, 1, 2);
    EXPECT_TRUE(client->Flush());
    // Compared with the empty string rather than searched, so one stray line from Track or Flush
    // fails the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Three runs share one file: the first fails to send and stages its records, the second ends
// without flushing, and the third delivers everything and leaves the file empty.
TEST_F(AnalyticsClient, StagingSurvivesARestart) {
    const std::string staging = dir_.file("1700000000");
    SetCollector(500);
    std::vector<std::string> firstRun;
    {
        auto client = Make(KitVersion::V0_4, 100, staging);
        TrackNumbered(*client, 0, 3);
        firstRun = client->QueuedRecords();
        EXPECT_FALSE(client->Flush());
        client->Shutdown();
        // After Shutdown a record is refused, not quietly queued, and the file check below shows
        // that it was not staged either.
        EXPECT_FALSE(client->Track("page_trigger", {}));
    }
    // The file holds one record a line, in queue order and with the same text as in memory.
    EXPECT_EQ(Lines(testsupport::ReadFileBytes(staging)), firstRun);

    // A run that ends before its first flush keeps what an earlier run staged.
    {
        auto client = Make(KitVersion::V0_4, 100, staging);
        // Shutdown with an empty queue must not overwrite the file with nothing: the staged
        // records have not been read yet and exist nowhere else.
        client->Shutdown();
    }
    EXPECT_EQ(Lines(testsupport::ReadFileBytes(staging)), firstRun);

    SetCollector(200);
    server_->ClearRequests();
    {
        auto client = Make(KitVersion::V0_4, 100, staging);
        TrackNumbered(*client, 3, 4);
        std::vector<std::string> expected = firstRun;
        // Staged records join at the first flush, not at creation, so the queue holds just the new
        // record here and at(0) is that one. In the batch it comes after the older, staged ones.
        expected.push_back(client->QueuedRecords().at(0));
        EXPECT_TRUE(client->Flush());
        EXPECT_EQ(ReceivedBatches(), std::vector<std::string>{testsupport::Join(expected)});
        // Checked before Shutdown: the successful flush itself has to empty the file, or the next
        // run would send these records again.
        EXPECT_EQ(testsupport::ReadFileBytes(staging), "");
        client->Shutdown();
    }
    // The file is emptied but not deleted.
    EXPECT_TRUE(testsupport::FileExists(staging));
    EXPECT_EQ(testsupport::ReadFileBytes(staging), "");
}

// The file mixes four good records with two lines that are not records, and one good line ends in
// CR LF. Bad lines must be skipped without ending the read, and the CR must not become part of the
// record.
TEST_F(AnalyticsClient, StagedRecordsFillOnlyTheFreeRoom) {
    const std::string staging = dir_.write(
        "staged", "{\"n\":1}\nnot a record\n{\"n\":2}\n{\"n\":3}\r\n{\"broken\":\n{\"n\":4}\n");
    auto client = Make(KitVersion::V0_4, 4, staging);
    // Tracked before the flush that reads the file, these two take two of the four places. That
    // leaves room for n = 3 and n = 4, while 1 and 2 are given up.
    TrackNumbered(*client, 100, 102);
    std::vector<std::string> tracked = client->QueuedRecords();
    // Captured and thrown away, to keep whatever the flush writes to stderr out of the test log.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(client->Flush());
    testing::internal::GetCapturedStderr();
    // Two places are free: the newest two staged records go first.
    EXPECT_EQ(ReceivedBatches(), std::vector<std::string>{testsupport::Join(
                                     {"{\"n\":3}", "{\"n\":4}", tracked[0], tracked[1]})});
    EXPECT_EQ(testsupport::ReadFileBytes(staging), "");
}

// Version 0.1 treats the file differently from 0.4: the first flush moves its records into the
// queue and empties it, even though sending fails, and Shutdown writes nothing back.
TEST_F(AnalyticsClient, Version01StagingIsReadOnceAndEmptied) {
    const std::string staging = dir_.write("sensor.dat", "{\"n\":1}\n{\"n\":2}\n");
    SetCollector(500);
    {
        auto client = Make(KitVersion::V0_1, 20, staging);
        TrackNumbered(*client, 3, 4);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(client->Flush());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testsupport::ReadFileBytes(staging), "");
        // Two staged records and one tracked: after the failed flush they are held in memory
        // alone.
        ASSERT_EQ(client->QueuedCount(), 3u);
        // The next flush does not read the file again.
        dir_.write("sensor.dat", "{\"n\":9}\n");
        SetCollector(200);
        server_->ClearRequests();
        EXPECT_TRUE(client->Flush());
        auto batches = ReceivedBatches();
        ASSERT_EQ(batches.size(), 1u);
        // The staged records lead the batch. The tracked one is recognised by its "_track_id"
        // member, which version 0.1 writes first.
        EXPECT_EQ(batches[0].rfind("[{\"n\":1},{\"n\":2},{\"_track_id\":", 0), 0u) << batches[0];
        EXPECT_EQ(batches[0].find("{\"n\":9}"), std::string::npos);
        auto requests = server_->Requests();
        EXPECT_EQ(requests.at(0).header("User-Agent"), "SensorsAnalytics CPP SDK 0.1");
        // No shutdown of its own: nothing is staged at the end.
        SetCollector(500);
        // Leaves a record unsent at Shutdown; the file must still hold just the n = 9 line written
        // by the test.
        TrackNumbered(*client, 4, 5);
        client->Shutdown();
    }
    EXPECT_EQ(testsupport::ReadFileBytes(staging), "{\"n\":9}\n");
}

TEST_F(AnalyticsClient, Version01RecordsCarryRandomTrackIds) {
    auto client = Make(KitVersion::V0_1);
    TrackNumbered(*client, 0, 4);
    std::vector<std::string> ids;
    for (const auto& record : client->QueuedRecords()) {
        ASSERT_EQ(record.rfind("{\"_track_id\":", 0), 0u) << record;
        size_t end = record.find(",\"distinct_id\":");
        ASSERT_NE(end, std::string::npos);
        // 13 is the length of {"_track_id": and so the offset of the number, which runs up to the
        // comma before "distinct_id".
        std::string id = record.substr(13, end - 13);
        EXPECT_NO_THROW(std::stoll(id)) << id;
        // The closing brace ties the match to the "lib" object, where the version is the last
        // member; in the properties, "n" comes after it.
        EXPECT_NE(record.find("\"$lib_version\":\"0.1\"}"), std::string::npos) << record;
        ids.push_back(id);
    }
    // std::unique compares neighbours, so equal ids must be brought together first.
    std::sort(ids.begin(), ids.end());
    // Four 32-bit draws that collide are as good as a broken source.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// The refused ids are an empty one, one of 256 bytes, one with a control character and one that is
// not valid UTF-8. 255 bytes is the longest accepted.
TEST_F(AnalyticsClient, RefusedDistinctIdMakesNoClient) {
    ClientOptions options;
    options.serverUrl = Url();
    for (const std::string& id :
         {std::string(), std::string(256, 'a'), std::string("a\"\x01"), std::string("\xff")}) {
        options.distinctId = id;
        EXPECT_EQ(Client::Create(options), nullptr) << id;
    }
    options.distinctId = std::string(255, 'a');
    EXPECT_NE(Client::Create(options), nullptr);
}

// Kit holds one client for the whole process, so this test has to end with Shutdown or its
// instance would still be there for tests that run later in the same process.
TEST_F(AnalyticsClient, ProcessWideKitKeepsTheFirstInstance) {
    ClientOptions refused;
    refused.serverUrl = Url();
    // The options have no distinct id, so Init fails; it must leave no instance behind, and later
    // calls return false instead of crashing or sending.
    EXPECT_FALSE(Kit::Init(refused));
    EXPECT_FALSE(Kit::IsInitialized());
    EXPECT_FALSE(Kit::Track("page_trigger", {}));
    EXPECT_FALSE(Kit::Flush());
    EXPECT_TRUE(server_->Requests().empty());

    ClientOptions first;
    first.serverUrl = Url();
    first.distinctId = "first";
    ClientOptions second = first;
    // Nothing is expected to listen here, so the flush below would fail if the second options had
    // taken effect.
    second.serverUrl = "http://127.0.0.1:1/never";
    second.distinctId = "second";
    ASSERT_TRUE(Kit::Init(first));
    // A second Init reports success although its options are ignored; the distinct id in the batch
    // shows which instance is in use.
    EXPECT_TRUE(Kit::Init(second));
    Kit::SetConsoleLog(false);
    Properties super;
    super.SetString("app_name", "ktlms_windows_app");
    // Registered before Track, so that the record tracked below carries app_name without the event
    // setting it.
    Kit::RegisterSuperProperties(super);
    Properties props;
    props.SetInt("duration", 1);
    EXPECT_TRUE(Kit::Track("page_trigger", props));
    EXPECT_TRUE(Kit::Flush());
    auto batches = ReceivedBatches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_NE(batches[0].find("\"distinct_id\":\"first\""), std::string::npos) << batches[0];
    EXPECT_NE(batches[0].find("\"app_name\":\"ktlms_windows_app\""), std::string::npos);
    Kit::Shutdown();
    EXPECT_FALSE(Kit::IsInitialized());
    EXPECT_FALSE(Kit::Track("page_trigger", props));
}
