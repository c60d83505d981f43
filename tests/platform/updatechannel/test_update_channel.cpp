// The client side of the update channel against a peer that plays the updater's part of the
// queues from this test, with a real launched process standing where KetuUpdate would be.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ketu/updatechannel/UpdateChannel.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace bip = boost::interprocess;
namespace uc = ketu::updatechannel;
using namespace std::chrono_literals;

namespace {

// Queue names are derived from the identity and are visible to the whole machine. The process id
// keeps parallel test runs apart, the counter the tests within one run.
std::string UniqueIdentity() {
    static int counter = 0;
    return "ketu_uc_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Boost offers no plain query for a name, so this tries to open the queue and takes a throw as
// absence. The opened handle closes again on return.
bool QueueExists(const std::string& name) {
    try {
        bip::message_queue queue(bip::open_only, name.c_str());
        return true;
    } catch (const bip::interprocess_exception&) {
        return false;
    }
}

// Collects every callback as one line of text.
class RecordingListener : public uc::ChannelListener {
public:
    void OnRegistered(pid_t pid) override { Add("registered " + std::to_string(pid)); }
    void OnUnregistered() override { Add("unregistered"); }
    void OnTestReply(const std::string& text) override { Add("test " + text); }
    void OnReleaseNote(const std::string& body) override { Add("note " + body); }
    void OnProgress(const std::string& json) override { Add("progress " + json); }
    void OnResult(const std::string& json) override { Add("result " + json); }
    void OnHeartBeat() override { Add("heartbeat"); }
    void OnExitRequested() override { Add("exit-request"); }
    // Keeps only the type, so a record with the unknown number 42 becomes "other 42".
    void OnOtherRecord(const uc::QueueRecord& r) override {
        Add("other " + std::to_string(r.type));
    }
    void OnDropped(const std::string& reason) override { Add("dropped " + reason); }
    void OnUpdaterExited(int status) override { Add("exited " + std::to_string(status)); }

    // Searches all events so far, so one that came before the call counts too. For the same reason
    // it can't wait for a second occurrence of the same text. Returns false when the time runs
    // out.
    bool WaitForEvent(const std::string& event, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const std::string& e : events_) {
                if (e == event) {
                    return true;
                }
            }
            return false;
        });
    }
    // Hands out a copy, which the caller can compare while further callbacks still add events.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<std::string>(events_.begin(), events_.end());
    }

private:
    // The inner block gives the mutex back before the notification, so a woken waiter can take it
    // at once.
    void Add(const std::string& event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> events_;
};

// Stands in for KetuUpdate's side of the queues: opens what the client created.
class PeerQueues {
public:
    // The names are crossed: what the client receives from is what this peer sends to. Both queues
    // are opened only, which throws if they don't exist, so build this after the channel has
    // started.
    explicit PeerQueues(const std::string& identity)
        : to_client_(bip::open_only, uc::UpdateChannel::ReceiveQueueName(identity).c_str()),
          from_client_(bip::open_only, uc::UpdateChannel::SendQueueName(identity).c_str()) {}

    // A smaller size sends a truncated record. It must not exceed kRecordSize, because the buffer
    // holds no more. A failed ASSERT leaves only this method, so the calling test runs on.
    void Send(const uc::QueueRecord& record, std::size_t size = uc::kRecordSize) {
        std::vector<unsigned char> bytes(uc::kRecordSize);
        uc::EncodeRecord(record, bytes.data(), bytes.size());
        ASSERT_TRUE(to_client_.try_send(bytes.data(), size, 0));
    }
    // Next record from the client, or false after the time-out.
    bool Receive(uc::QueueRecord* record, std::chrono::milliseconds timeout,
                 std::size_t* size_out = nullptr) {
        std::vector<unsigned char> bytes(uc::kRecordSize);
        std::size_t size = 0;
        unsigned int priority = 0;
        // Boost wants an absolute point in UTC, not a duration, so the time-out is added to the
        // current time.
        const auto deadline = boost::posix_time::microsec_clock::universal_time() +
                              boost::posix_time::milliseconds(static_cast<long>(timeout.count()));
        if (!from_client_.timed_receive(bytes.data(), bytes.size(), size, priority, deadline)) {
            return false;
        }
        // Stored before decoding, so the caller learns the size even of a record that DecodeRecord
        // refuses. A false result can therefore mean a time-out or an undecodable record.
        if (size_out != nullptr) {
            *size_out = size;
        }
        return uc::DecodeRecord(bytes.data(), size, record);
    }
    bip::message_queue& to_client() { return to_client_; }
    bip::message_queue& from_client() { return from_client_; }

private:
    bip::message_queue to_client_;
    bip::message_queue from_client_;
};

// SetUp prepares options_ but starts nothing, so a test can still change them before it calls
// StartChannel or StartRegistered. The test process plays both the client and the updater's end of
// the queues, while the launched script only supplies a process id.
class UpdateChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        identity_ = UniqueIdentity();
        // The script below writes to this name plus ".tmp" and renames it last, so once the file
        // exists its content is complete.
        args_file_ = dir_.file("args");
        // Stands where KetuUpdate would: records its words, session and standard input, then
        // waits to be ended (exec keeps the process id).
        updater_ = dir_.write("fake-updater.sh",
                              "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                  args_file_ +
                                  ".tmp'\n"
                                  "readlink /proc/$$/fd/0 >> '" +
                                  args_file_ +
                                  ".tmp'\n"
                                  "mv '" +
                                  args_file_ + ".tmp' '" + args_file_ +
                                  "'\n"
                                  "exec sleep 120\n");
        // The file is launched as a program of its own, which needs the execute bit.
        chmod(updater_.c_str(), 0755);
        options_.updater_path = updater_;
        options_.identity = identity_;
        options_.mid = "machine-1";
        options_.version = "2.3.4";
        options_.sensors = "http://127.0.0.1:9/sa";
        options_.capacity = 16;
    }
    void TearDown() override {
        if (channel_) {
            // Taken before Stop, so that ending the child doesn't depend on what Stop leaves
            // behind. Stop lets the updater run on, and without the kill the script would sleep
            // for two minutes.
            const pid_t child = channel_->launched_pid();
            channel_->Stop();
            if (child > 0) {
                kill(child, SIGKILL);
                channel_->WaitForUpdaterExit(10s);
            }
        }
        // Shared memory names outlive the process, so they are removed even when no channel was
        // started or a test failed half way. Removing a missing name does no harm.
        bip::message_queue::remove(uc::UpdateChannel::SendQueueName(identity_).c_str());
        bip::message_queue::remove(uc::UpdateChannel::ReceiveQueueName(identity_).c_str());
    }

    uc::ChannelResult StartChannel() {
        channel_ = std::make_unique<uc::UpdateChannel>(&listener_);
        return channel_->Start(options_);
    }

    // Starts, then registers the launched process as the updater through message 15.
    void StartRegistered(PeerQueues** peer) {
        // A failed ASSERT returns from this helper only and leaves *peer null. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE before they use the pointer.
        ASSERT_EQ(StartChannel(), uc::ChannelResult::kOk) << channel_->last_error();
        peer_ = std::make_unique<PeerQueues>(identity_);
        // Sent in the updater's name: the receiver is this process and the sender the launched
        // one. The queues must exist by then, hence the start first.
        peer_->Send(uc::MakeRecord(getpid(), channel_->launched_pid(), uc::msg::kRegister));
        ASSERT_TRUE(channel_->WaitForRegistered(10s));
        *peer = peer_.get();
    }

    testsupport::TempDir dir_;
    std::string identity_;
    std::string args_file_;
    std::string updater_;
    uc::ChannelOptions options_;
    RecordingListener listener_;
    // Members are destroyed in reverse order, so the channel goes before listener_, to which it
    // was given a pointer.
    std::unique_ptr<uc::UpdateChannel> channel_;
    std::unique_ptr<PeerQueues> peer_;
};

TEST_F(UpdateChannelTest, StartCreatesBothQueuesAndLaunchesWithTheWorkerCommandLine) {
    options_.debug = true;
    ASSERT_EQ(StartChannel(), uc::ChannelResult::kOk) << channel_->last_error();
    PeerQueues peer(identity_);
    EXPECT_EQ(peer.to_client().get_max_msg_size(), 1044u);
    EXPECT_EQ(peer.from_client().get_max_msg_size(), 1044u);
    EXPECT_EQ(peer.from_client().get_max_msg(), 16u);

    // The script runs on its own time, so the test waits for the file before reading it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::FileExists(args_file_); }, 20s));
    // One argument per line in the order given. The unset dump option still appears, as "--dump=".
    // The last line is no argument but the target of the script's standard input, which must be
    // /dev/null.
    const std::string expected = "--app=student\n--identity=" + identity_ +
                                 "\n--pid=" + std::to_string(getpid()) +
                                 "\n--mid=machine-1\n--version=2.3.4\n"
                                 "--sensors=http://127.0.0.1:9/sa\n--dump=\n--debug=true\n"
                                 "/dev/null\n";
    EXPECT_EQ(testsupport::ReadFileBytes(args_file_), expected);

    // A session of its own: the updater outlives the client's terminal and process group.
    const pid_t child = channel_->launched_pid();
    // Checked first because getsid(0) would ask about the test process itself.
    ASSERT_GT(child, 0);
    EXPECT_EQ(getsid(child), child);
    // The launched process counts as the updater from the start, while registered() stays false
    // until message 15 arrives.
    EXPECT_EQ(channel_->updater_pid(), child);
    EXPECT_FALSE(channel_->registered());
}

TEST_F(UpdateChannelTest, RefusesOptionsTheUpdaterWouldReadDifferently) {
    struct Case {
        const char* name;
        void (*change)(uc::ChannelOptions&);
        uc::ChannelResult expected;
    };
    // Each case spoils one option of a good set. Malformed values give kInvalidArgument; the last
    // path is well formed but leads to no file, so it gives kStartFailed.
    const Case cases[] = {
        {"empty identity", [](uc::ChannelOptions& o) { o.identity.clear(); },
         uc::ChannelResult::kInvalidArgument},
        {"identity with a slash", [](uc::ChannelOptions& o) { o.identity += "/x"; },
         uc::ChannelResult::kInvalidArgument},
        {"identity with a dash pair", [](uc::ChannelOptions& o) { o.identity += "--x"; },
         uc::ChannelResult::kInvalidArgument},
        {"mid splitting the command line", [](uc::ChannelOptions& o) { o.mid = "a --pid=1"; },
         uc::ChannelResult::kInvalidArgument},
        {"version with an outer blank", [](uc::ChannelOptions& o) { o.version = " 1.0"; },
         uc::ChannelResult::kInvalidArgument},
        {"no capacity", [](uc::ChannelOptions& o) { o.capacity = 0; },
         uc::ChannelResult::kInvalidArgument},
        {"no program", [](uc::ChannelOptions& o) { o.updater_path.clear(); },
         uc::ChannelResult::kInvalidArgument},
        {"missing program", [](uc::ChannelOptions& o) { o.updater_path += ".missing"; },
         uc::ChannelResult::kStartFailed},
    };
    for (const Case& c : cases) {
        // A fresh copy keeps the change of one case out of the next.
        uc::ChannelOptions options = options_;
        c.change(options);
        uc::UpdateChannel channel(&listener_);
        EXPECT_EQ(channel.Start(options), c.expected) << c.name;
        EXPECT_FALSE(channel.started()) << c.name;
        // A refused start must leave nothing under either name, whichever step refused it.
        EXPECT_FALSE(QueueExists(uc::UpdateChannel::SendQueueName(identity_))) << c.name;
        EXPECT_FALSE(QueueExists(uc::UpdateChannel::ReceiveQueueName(identity_))) << c.name;
        EXPECT_NE(channel.last_error(), "") << c.name;
    }
}

TEST_F(UpdateChannelTest, FailedLaunchLeavesNoQueues) {
    // Executable, but the kernel cannot run it: the start fails after the queues were made.
    options_.updater_path = dir_.write("broken", "#!/nonexistent/interpreter\n");
    chmod(options_.updater_path.c_str(), 0755);
    // The script exists and is executable, but the interpreter in its first line doesn't exist, so
    // only the exec itself can find out.
    EXPECT_EQ(StartChannel(), uc::ChannelResult::kStartFailed);
    EXPECT_NE(channel_->last_error(), "");
    EXPECT_FALSE(channel_->started());
    EXPECT_FALSE(QueueExists(uc::UpdateChannel::SendQueueName(identity_)));
    EXPECT_FALSE(QueueExists(uc::UpdateChannel::ReceiveQueueName(identity_)));
    // After the failed launch the channel must behave as if it had never been started, not as one
    // that is half open.
    EXPECT_EQ(channel_->SendTest(), uc::ChannelResult::kNotStarted);
}

TEST_F(UpdateChannelTest, StaleQueuesOfTheSameNameAreReplaced) {
    // A dead client's queues with a wrong record size would make every updater receive fail.
    bip::message_queue stale(bip::create_only, uc::UpdateChannel::SendQueueName(identity_).c_str(),
                             4, 2000);
    // Start has to replace the old queue, not open it: an opened one would still report 2000 bytes
    // below. The stale handle may stay open, since removing a name doesn't end existing mappings.
    ASSERT_EQ(StartChannel(), uc::ChannelResult::kOk) << channel_->last_error();
    PeerQueues peer(identity_);
    EXPECT_EQ(peer.from_client().get_max_msg_size(), 1044u);
    EXPECT_EQ(channel_->Start(options_), uc::ChannelResult::kAlreadyStarted);
}

TEST_F(UpdateChannelTest, RecordsAreAddressedAndFilledAsTheUpdaterExpects) {
    PeerQueues* peer = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartRegistered(&peer));
    const pid_t updater = channel_->updater_pid();
    // The part before the filling has 17 characters, so 1005 times 'u' makes 1022, the longest
    // text that fits together with its NUL in the length of 1023.
    const std::string long_url = "http://127.0.0.1/" + std::string(1022 - 17, 'u');
    ASSERT_EQ(long_url.size(), 1022u);

    struct Case {
        const char* name;
        std::function<uc::ChannelResult()> send;
        std::int32_t type;
        std::int32_t kind;
        std::string text;
    };
    // Types and kinds are written as plain numbers, so a changed constant can't hide a changed
    // wire format. Kind 8 is text and 0 no payload. The speed limit travels as decimal text, not
    // as a binary number.
    const Case cases[] = {
        {"test", [&] { return channel_->SendTest(); }, 1, 0, ""},
        {"check", [&] { return channel_->CheckUpdate("http://127.0.0.1:1/note"); }, 2, 8,
         "http://127.0.0.1:1/note"},
        {"check of the longest url", [&] { return channel_->CheckUpdate(long_url); }, 2, 8,
         long_url},
        {"download", [&] { return channel_->Download(); }, 3, 0, ""},
        {"stop", [&] { return channel_->StopDownload(); }, 4, 0, ""},
        {"limit", [&] { return channel_->LimitSpeed(65536); }, 5, 8, "65536"},
        {"install", [&] { return channel_->Install("/opt/ketu app"); }, 6, 8, "/opt/ketu app"},
        {"heartbeat", [&] { return channel_->SendHeartBeat(); }, 12, 0, ""},
        {"exit", [&] { return channel_->NotifyExit(); }, 14, 0, ""},
    };
    for (const Case& c : cases) {
        // Each record is taken out before the next is sent, so a mismatch belongs to the case
        // named in the message.
        ASSERT_EQ(c.send(), uc::ChannelResult::kOk) << c.name;
        uc::QueueRecord record;
        std::size_t size = 0;
        ASSERT_TRUE(peer->Receive(&record, 10s, &size)) << c.name;
        EXPECT_EQ(size, 1044u) << c.name;
        EXPECT_EQ(record.receiver, static_cast<std::uint32_t>(updater)) << c.name;
        EXPECT_EQ(record.sender, static_cast<std::uint32_t>(getpid())) << c.name;
        EXPECT_EQ(record.type, c.type) << c.name;
        EXPECT_EQ(record.payload_kind, c.kind) << c.name;
        // The length includes the NUL: "65536" gives 6. Without a text it is 0, not 1.
        EXPECT_EQ(record.payload_length,
                  c.kind == 8 ? static_cast<std::int32_t>(c.text.size() + 1) : 0)
            << c.name;
        EXPECT_EQ(record.Text(), c.text) << c.name;
    }
}

TEST_F(UpdateChannelTest, RefusesTextsTheRecordWouldCut) {
    PeerQueues* peer = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartRegistered(&peer));
    // One character above the longest text accepted, 1022. SetString would cut it silently, so the
    // channel has to refuse it beforehand.
    EXPECT_EQ(channel_->CheckUpdate(std::string(1023, 'u')), uc::ChannelResult::kInvalidArgument);
    EXPECT_EQ(channel_->Install(std::string(2000, 'p')), uc::ChannelResult::kInvalidArgument);
    EXPECT_EQ(channel_->CheckUpdate(""), uc::ChannelResult::kInvalidArgument);
    // The explicit size 4 keeps the NUL and the 'b' in the string. Read as a C string, the path
    // would end after "/a".
    EXPECT_EQ(channel_->Install(std::string("/a\0b", 4)), uc::ChannelResult::kInvalidArgument);
    EXPECT_EQ(channel_->LimitSpeed(-1), uc::ChannelResult::kInvalidArgument);
    // Above 2147483647, the largest signed 32-bit value, so it needs the LL literal.
    EXPECT_EQ(channel_->LimitSpeed(3000000000LL), uc::ChannelResult::kInvalidArgument);
    uc::QueueRecord record;
    // One look at the end covers all six refusals, because nothing was taken from the queue in
    // between. The short time-out is spent in full on success.
    EXPECT_FALSE(peer->Receive(&record, 200ms)) << "a refused text must send nothing";
}

TEST_F(UpdateChannelTest, RegisterNamesTheUpdaterAndEventsReachTheListener) {
    PeerQueues* peer = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartRegistered(&peer));
    const pid_t updater = channel_->launched_pid();
    // Builds records in the updater's direction, addressed to this process, the reverse of what
    // the client sends.
    auto text_record = [&](std::int32_t type, const char* text) {
        uc::QueueRecord r = uc::MakeRecord(getpid(), updater, type);
        r.SetString(text);
        return r;
    };
    peer->Send(text_record(uc::msg::kTest, "this is fake response index: 0"));
    peer->Send(text_record(uc::msg::kReleaseNote, "{\"status\":\"1\",\"data\":null}"));
    peer->Send(
        text_record(uc::msg::kProgress, "{ \"total\": \"10\", \"now\": \"5\", \"speed\": \"1\" }"));
    peer->Send(text_record(uc::msg::kResult, "{\"result\":\"SUCCESS\",\"msg\":\"/p.zip\"}"));
    peer->Send(uc::MakeRecord(getpid(), updater, uc::msg::kExit));
    // 42 is none of the known message numbers, so it must reach OnOtherRecord instead of being
    // dropped.
    peer->Send(uc::MakeRecord(getpid(), updater, 42));
    // Goes last as an end mark: records of equal priority leave the queue in the order they were
    // sent, so once this one is reported the earlier ones have been too.
    peer->Send(uc::MakeRecord(getpid(), updater, uc::msg::kUnregister));
    ASSERT_TRUE(listener_.WaitForEvent("unregistered", 10s));
    const std::vector<std::string> expected = {
        "registered " + std::to_string(updater),
        "test this is fake response index: 0",
        "note {\"status\":\"1\",\"data\":null}",
        "progress { \"total\": \"10\", \"now\": \"5\", \"speed\": \"1\" }",
        "result {\"result\":\"SUCCESS\",\"msg\":\"/p.zip\"}",
        "exit-request",
        "other 42",
        "unregistered",
    };
    EXPECT_EQ(listener_.Events(), expected);
}

TEST_F(UpdateChannelTest, DropsRecordsOfAWrongSizeOrAddressOrSender) {
    PeerQueues* peer = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartRegistered(&peer));
    const pid_t updater = channel_->updater_pid();
    // All three bad records ask for an exit, so accepting one would show as "exit-request". Each
    // has a single flaw: one byte too short, another receiver, another sender.
    peer->Send(uc::MakeRecord(getpid(), updater, uc::msg::kExit), 1043);
    peer->Send(uc::MakeRecord(getpid() + 1, updater, uc::msg::kExit));
    peer->Send(uc::MakeRecord(getpid(), updater + 1, uc::msg::kExit));
    // A receive buffer of exactly 1044 bytes: a larger record can't even be sent.
    std::vector<unsigned char> big(1045, 0);
    // The queue was created for at most 1044 bytes, and Boost throws on a larger send before
    // anything is queued.
    EXPECT_THROW(peer->to_client().try_send(big.data(), big.size(), 0),
                 bip::interprocess_exception);
    // Besides marking the end, this valid record shows that the channel goes on receiving after
    // three drops.
    peer->Send(uc::MakeRecord(getpid(), updater, uc::msg::kUnregister));
    ASSERT_TRUE(listener_.WaitForEvent("unregistered", 10s));
    const std::vector<std::string> expected = {
        "registered " + std::to_string(updater),
        "dropped message size error",
        "dropped message is not for this process",
        "dropped message from an unknown sender",
        "unregistered",
    };
    EXPECT_EQ(listener_.Events(), expected);
}

TEST_F(UpdateChannelTest, AnswersHeartBeatsUnlessToldNotTo) {
    PeerQueues* peer = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartRegistered(&peer));
    const pid_t updater = channel_->updater_pid();
    uc::QueueRecord answer;
    peer->Send(uc::MakeRecord(getpid(), updater, uc::msg::kHeartBeat));
    // The test sends no heartbeat through the channel itself, so this record can only be the
    // automatic answer.
    ASSERT_TRUE(peer->Receive(&answer, 10s));
    EXPECT_EQ(answer.type, uc::msg::kHeartBeat);
    EXPECT_EQ(answer.receiver, static_cast<std::uint32_t>(updater));
    EXPECT_EQ(answer.sender, static_cast<std::uint32_t>(getpid()));

    channel_->set_answer_heartbeats(false);
    peer->Send(uc::MakeRecord(getpid(), updater, uc::msg::kHeartBeat));
    // Follows the heartbeat, so when its event arrives the heartbeat has already been taken from
    // the queue. Only then does the short wait for an answer mean something.
    peer->Send(uc::MakeRecord(getpid(), updater, uc::msg::kUnregister));
    ASSERT_TRUE(listener_.WaitForEvent("unregistered", 10s));
    EXPECT_FALSE(peer->Receive(&answer, 200ms));
}

TEST_F(UpdateChannelTest, SendBytesLetsTheQueueJudgeTheSize) {
    PeerQueues* peer = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartRegistered(&peer));
    // Large enough for both sizes below, so neither send reads past the buffer.
    std::vector<unsigned char> bytes(1045, 0);
    // SendBytes doesn't check the size itself: 1045 bytes fail at the queue's limit, while 1043
    // bytes pass although they make no valid record.
    EXPECT_EQ(channel_->SendBytes(bytes.data(), 1045), uc::ChannelResult::kQueueError);
    ASSERT_EQ(channel_->SendBytes(bytes.data(), 1043), uc::ChannelResult::kOk);
    uc::QueueRecord record;
    std::size_t size = 0;
    // False here is not a time-out: the size of 1043 checked next shows that the record did
    // arrive.
    EXPECT_FALSE(peer->Receive(&record, 10s, &size)) << "a short record does not decode";
    EXPECT_EQ(size, 1043u);
}

TEST_F(UpdateChannelTest, FullQueueIsReportedAndNothingBlocks) {
    // Set before the start, since the queues are created there. The registration travels through
    // the other queue and takes no place in this one, and nobody reads what the client sends, so
    // the third record finds it full.
    options_.capacity = 2;
    PeerQueues* peer = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartRegistered(&peer));
    EXPECT_EQ(channel_->SendTest(), uc::ChannelResult::kOk);
    EXPECT_EQ(channel_->SendTest(), uc::ChannelResult::kOk);
    EXPECT_EQ(channel_->SendTest(), uc::ChannelResult::kQueueFull);
}

TEST_F(UpdateChannelTest, StopRemovesTheNamesAndReapsTheUpdater) {
    ASSERT_EQ(StartChannel(), uc::ChannelResult::kOk) << channel_->last_error();
    const pid_t child = channel_->launched_pid();
    ASSERT_TRUE(QueueExists(uc::UpdateChannel::SendQueueName(identity_)));
    channel_->Stop();
    // A second Stop must do no harm; TearDown calls it once more.
    channel_->Stop();
    EXPECT_FALSE(channel_->started());
    EXPECT_FALSE(QueueExists(uc::UpdateChannel::SendQueueName(identity_)));
    EXPECT_FALSE(QueueExists(uc::UpdateChannel::ReceiveQueueName(identity_)));
    EXPECT_EQ(channel_->SendTest(), uc::ChannelResult::kNotStarted);

    // Stopping the channel leaves the updater running; it ends on its own.
    EXPECT_EQ(kill(child, 0), 0);
    // -1 means that the time ran out with the updater still alive.
    EXPECT_EQ(channel_->WaitForUpdaterExit(100ms), -1);
    kill(child, SIGTERM);
    // Death by a signal is reported as 128 plus its number, so SIGTERM gives 128 + 15 = 143.
    EXPECT_EQ(channel_->WaitForUpdaterExit(20s), 128 + SIGTERM);
    // The listener must be told the same number that the wait returned.
    EXPECT_TRUE(listener_.WaitForEvent("exited " + std::to_string(128 + SIGTERM), 1s));
}

TEST_F(UpdateChannelTest, ReportsTheExitCodeOfTheUpdater) {
    // Ends at once without touching the queues, so the exit has to be noticed even though no
    // record ever came.
    options_.updater_path = dir_.write("quick-updater.sh", "#!/bin/sh\nexit 7\n");
    chmod(options_.updater_path.c_str(), 0755);
    ASSERT_EQ(StartChannel(), uc::ChannelResult::kOk) << channel_->last_error();
    // A normal exit keeps its own code, without the 128 added for signals.
    EXPECT_EQ(channel_->WaitForUpdaterExit(20s), 7);
    EXPECT_TRUE(listener_.WaitForEvent("exited 7", 5s));
}

}  // namespace
