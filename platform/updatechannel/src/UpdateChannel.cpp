/*
 * Starts an updater program and exchanges fixed-size records with it over two shared-memory
 * queues, one for each direction. Start checks the options, creates the queues, runs the receive
 * thread and then launches the process. That thread reaps the child, decodes incoming records and
 * hands them to the listener, while the public commands build records and send them from the
 * caller's thread. The updater's pid ties the two paths together: it addresses outgoing records
 * and filters incoming ones. Stop joins the thread before it drops the queues, because the thread
 * uses the receive queue without a lock.
 */
#include "ketu/updatechannel/UpdateChannel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ketu/updatechannel/RecordQueue.h"

extern char** environ;

namespace ketu::updatechannel {

namespace {

// How long one wait of the receive thread lasts: short enough to notice Stop() quickly.
constexpr int kReceiveWaitMs = 50;
// Longest identity we accept: the queue names must fit a file name in /dev/shm.
constexpr std::size_t kMaxIdentity = 200;

// The updater splits its command line at every "--" and trims blanks around keys and values,
// so a value holding either would reach it changed.
bool IsSafeValue(const std::string& value) {
    if (value.find("--") != std::string::npos) {
        return false;
    }
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) {
        return false;
    }
    return value.find('\0') == std::string::npos;
}

// Stricter than IsSafeValue, because the identity also becomes part of two queue names. At 200
// characters, the "_send" or "_recv" suffix brings the name to 205.
bool IsSafeIdentity(const std::string& identity) {
    if (identity.empty() || identity.size() > kMaxIdentity || !IsSafeValue(identity)) {
        return false;
    }
    for (char c : identity) {
        // The cast keeps bytes from 0x80 up, such as those of UTF-8 text, from turning negative
        // where char is signed and being refused as control characters.
        if (c == '/' || c == ' ' || static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

// Folds a wait status into one number the way shells do: a normal exit with 3 gives 3, and death
// by signal 9 gives 137. A status that is neither gives -1.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

const char* ChannelResultName(ChannelResult result) {
    switch (result) {
        case ChannelResult::kOk:
            return "ok";
        case ChannelResult::kInvalidArgument:
            return "invalid-argument";
        case ChannelResult::kAlreadyStarted:
            return "already-started";
        case ChannelResult::kNotStarted:
            return "not-started";
        case ChannelResult::kQueueError:
            return "queue-error";
        case ChannelResult::kStartFailed:
            return "start-failed";
        case ChannelResult::kQueueFull:
            return "queue-full";
    }
    return "unknown";
}

struct UpdateChannel::Impl {
    explicit Impl(ChannelListener* l) : listener(l) {}

    ChannelListener* listener;
    ChannelOptions options;
    pid_t own_pid = 0;

    // Guards the queues, the thread and the names against Start/Stop from several threads.
    mutable std::mutex lifecycle_mutex;
    // Senders on any thread take a reference under queue_mutex, so Stop() never pulls the
    // queue away under a send.
    std::mutex queue_mutex;
    std::shared_ptr<RecordQueue> send_queue;     // identity + "_send": client to updater
    std::unique_ptr<RecordQueue> receive_queue;  // identity + "_recv": updater to client
    std::string send_name;
    std::string receive_name;
    std::thread receive_thread;
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> started{false};

    std::atomic<pid_t> launched{0};
    std::atomic<pid_t> updater{0};
    std::atomic<bool> answer_heartbeats{true};

    // Taken before state_mutex when both are needed; ReapChild() is the place that nests them, and
    // the order must stay the same.
    std::mutex reap_mutex;  // one waitpid at a time
    mutable std::mutex state_mutex;
    mutable std::condition_variable state_changed;
    bool is_registered = false;
    bool child_reaped = false;
    int child_status = -1;
    std::string error;

    void SetError(const std::string& text) {
        std::lock_guard<std::mutex> lock(state_mutex);
        error = text;
    }

    // Sends raw bytes from any thread. The copied reference keeps the queue's memory mapped until
    // the send returns, even if Stop() drops the channel's own reference meanwhile.
    ChannelResult Send(const void* data, std::size_t size) {
        std::shared_ptr<RecordQueue> queue;
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            queue = send_queue;
        }
        if (queue == nullptr) {
            return ChannelResult::kNotStarted;
        }
        const RecordQueue::Result result = queue->TrySend(data, size);
        switch (result) {
            case RecordQueue::Result::kDone:
                return ChannelResult::kOk;
            // A full queue is an ordinary answer that the caller may retry, so it leaves
            // last_error() as it was. A busy lock, in contrast, is reported as a queue error.
            case RecordQueue::Result::kFull:
                return ChannelResult::kQueueFull;
            default:
                SetError(std::string("send: ") + RecordQueueResultName(result));
                return ChannelResult::kQueueError;
        }
    }

    ChannelResult SendRecord(const QueueRecord& record) {
        unsigned char bytes[kRecordSize];
        EncodeRecord(record, bytes, sizeof(bytes));
        return Send(bytes, sizeof(bytes));
    }

    // Uses the updater pid known at this moment: the launched process at first, and after a
    // register record the pid that the updater gave for itself.
    QueueRecord NewRecord(std::int32_t type) const {
        return MakeRecord(static_cast<std::uint32_t>(updater.load()),
                          static_cast<std::uint32_t>(own_pid), type);
    }

    ChannelResult SendEmpty(std::int32_t type) { return SendRecord(NewRecord(type)); }

    ChannelResult SendText(std::int32_t type, const std::string& text) {
        // A cut URL or folder would send the updater somewhere else: refuse instead.
        if (text.size() > static_cast<std::size_t>(kMaxPayloadLength - 1) ||
            text.find('\0') != std::string::npos) {
            return ChannelResult::kInvalidArgument;
        }
        QueueRecord record = NewRecord(type);
        record.SetString(text);
        return SendRecord(record);
    }

    // Collects the launched updater once it ended, so that it never lingers as a zombie.
    void ReapChild() {
        const pid_t child = launched.load();
        if (child <= 0) {
            return;
        }
        int status = 0;
        {
            std::lock_guard<std::mutex> reap_lock(reap_mutex);
            {
                std::lock_guard<std::mutex> lock(state_mutex);
                // Once the child has been collected, its pid may be given to another process, so
                // waitpid must not be called for it again. This also keeps OnUpdaterExited to one
                // call for each launch.
                if (child_reaped) {
                    return;
                }
            }
            pid_t r;
            do {
                r = waitpid(child, &status, WNOHANG);
            } while (r < 0 && errno == EINTR);
            // Zero means that the child is still running, and a negative result that there is
            // nothing to collect. Neither changes the state.
            if (r != child) {
                return;
            }
            std::lock_guard<std::mutex> lock(state_mutex);
            // The flag and the status change under one lock, so a waiter that sees child_reaped
            // also reads the matching status.
            child_reaped = true;
            child_status = ExitCodeOf(status);
        }
        state_changed.notify_all();
        // No lock held: the listener may ask the channel anything but Stop().
        if (listener != nullptr) {
            listener->OnUpdaterExited(ExitCodeOf(status));
        }
    }

    void Dropped(const char* reason) {
        if (listener != nullptr) {
            listener->OnDropped(reason);
        }
    }

    // Runs on the receive thread, so a slow listener callback delays the records behind it and
    // also the end of Stop().
    void Dispatch(const QueueRecord& record) {
        if (record.receiver != static_cast<std::uint32_t>(own_pid)) {
            Dropped("message is not for this process");
            return;
        }
        const pid_t sender = static_cast<pid_t>(record.sender);
        // Registration comes before the sender check because it decides who the sender is. If
        // process 100 was launched as a wrapper and 120 registers, the updater becomes 120, and
        // later records from 100 are dropped.
        if (record.type == msg::kRegister) {
            // The updater names itself; it may differ from the launched process when the
            // updater was started through a wrapper.
            updater.store(sender);
            {
                std::lock_guard<std::mutex> lock(state_mutex);
                is_registered = true;
            }
            state_changed.notify_all();
            if (listener != nullptr) {
                listener->OnRegistered(sender);
            }
            return;
        }
        if (sender != updater.load()) {
            Dropped("message from an unknown sender");
            return;
        }
        // Without a listener there is nobody to tell, but heartbeats still get their answer.
        if (listener == nullptr) {
            if (record.type == msg::kHeartBeat && answer_heartbeats.load()) {
                SendEmpty(msg::kHeartBeat);
            }
            return;
        }
        switch (record.type) {
            case msg::kTest:
                listener->OnTestReply(record.Text());
                break;
            case msg::kReleaseNote:
                listener->OnReleaseNote(record.Text());
                break;
            case msg::kProgress:
                listener->OnProgress(record.Text());
                break;
            case msg::kResult:
                listener->OnResult(record.Text());
                break;
            case msg::kHeartBeat:
                // The answer goes out before the callback, so the listener's own work does not
                // hold it up. The result of the send is not passed on.
                if (answer_heartbeats.load()) {
                    SendEmpty(msg::kHeartBeat);
                }
                listener->OnHeartBeat();
                break;
            case msg::kExit:
                listener->OnExitRequested();
                break;
            case msg::kUnregister:
                listener->OnUnregistered();
                break;
            default:
                listener->OnOtherRecord(record);
                break;
        }
    }

    // Body of the receive thread. Stop() is noticed between two waits, so it normally takes effect
    // after one wait of 50 ms plus whatever callback is running.
    void Run() {
        std::vector<unsigned char> buffer(kRecordSize);
        while (!stop_flag.load()) {
            // Done on each pass, even when no record arrives, so an updater that ends silently is
            // still noticed. Records already queued are delivered after its exit as well.
            ReapChild();
            std::size_t received = 0;
            const RecordQueue::Result result = receive_queue->Receive(
                buffer.data(), buffer.size(), &received, std::chrono::milliseconds(kReceiveWaitMs));
            if (result == RecordQueue::Result::kEmpty) {
                continue;
            }
            if (result != RecordQueue::Result::kDone) {
                SetError(std::string("receive: ") + RecordQueueResultName(result));
                // An error can come back at once, so this pause keeps a lasting failure from
                // turning the loop into a busy spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveWaitMs));
                continue;
            }
            QueueRecord record;
            if (!DecodeRecord(buffer.data(), received, &record)) {
                Dropped("message size error");
                continue;
            }
            Dispatch(record);
        }
    }

    // Must finish before the receive thread starts, since Run() reads receive_queue without a
    // lock. If either queue fails, both are removed, so the channel never keeps just one.
    bool CreateQueues() {
        send_name = SendQueueName(options.identity);
        receive_name = ReceiveQueueName(options.identity);
        // Names left by a client that died are ours to reuse.
        RecordQueue::Remove(send_name);
        RecordQueue::Remove(receive_name);
        std::string error;
        std::shared_ptr<RecordQueue> queue =
            RecordQueue::Create(send_name, options.capacity, kRecordSize, &error);
        // The receive queue is tried only if the first one succeeded, so error holds the message
        // of the step that failed.
        if (queue != nullptr) {
            {
                std::lock_guard<std::mutex> lock(queue_mutex);
                send_queue = std::move(queue);
            }
            receive_queue =
                RecordQueue::Create(receive_name, options.capacity, kRecordSize, &error);
        }
        if (send_queue == nullptr || receive_queue == nullptr) {
            SetError("create queues: " + error);
            RemoveQueues();
            return false;
        }
        return true;
    }

    // Call it only while no receive thread runs: before the thread starts or after it is joined. A
    // send in progress keeps its own reference and finishes on the memory it has.
    void RemoveQueues() {
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            send_queue.reset();
        }
        receive_queue.reset();
        if (!send_name.empty()) {
            RecordQueue::Remove(send_name);
        }
        if (!receive_name.empty()) {
            RecordQueue::Remove(receive_name);
        }
    }

    // Needs own_pid and the checked options in place. Empty values are still passed, for example
    // as "--mid=", while the debug switch appears only when it is on.
    std::vector<std::string> CommandLine() const {
        std::vector<std::string> args;
        args.push_back(options.updater_path);
        args.push_back("--app=" + options.app);
        args.push_back("--identity=" + options.identity);
        args.push_back("--pid=" + std::to_string(own_pid));
        args.push_back("--mid=" + options.mid);
        args.push_back("--version=" + options.version);
        args.push_back("--sensors=" + options.sensors);
        args.push_back("--dump=" + options.dump);
        if (options.debug) {
            args.push_back("--debug=true");
        }
        return args;
    }

    bool Launch() {
        // argv points into these strings, so the vector must stay alive and unchanged until
        // posix_spawn returns.
        const std::vector<std::string> args = CommandLine();
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        // Our standard input and output are the caller's; the updater gets neither, so that it
        // never holds a pipe of ours open after we end.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Without a log path the updater inherits our standard error. With one, the file is
        // created if needed and appended to, so output from earlier runs stays.
        if (!options.updater_log_path.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                             options.updater_log_path.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
        }
        // A blocked mask and ignored signals both survive an exec. The updater therefore starts
        // with nothing blocked and with these four signals back at their default action, whatever
        // our process has set.
        sigset_t no_signals;
        sigemptyset(&no_signals);
        sigset_t default_signals;
        sigemptyset(&default_signals);
        sigaddset(&default_signals, SIGPIPE);
        sigaddset(&default_signals, SIGINT);
        sigaddset(&default_signals, SIGTERM);
        sigaddset(&default_signals, SIGHUP);
        posix_spawnattr_setsigmask(&attr, &no_signals);
        posix_spawnattr_setsigdefault(&attr, &default_signals);
        // A new session: the updater outlives us and our terminal (it swaps folders after we
        // end).
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t child = 0;
        // posix_spawn returns the error number itself, so rc and not errno goes into the message.
        const int rc = posix_spawn(&child, options.updater_path.c_str(), &actions, &attr,
                                   argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            SetError("start " + options.updater_path + ": " + std::strerror(rc));
            return false;
        }
        launched.store(child);
        // The launched process counts as the updater until a register record names another pid.
        updater.store(child);
        return true;
    }
};

UpdateChannel::UpdateChannel(ChannelListener* listener) : impl_(std::make_unique<Impl>(listener)) {}

// Stop() can still call the listener, so the listener must outlive the channel.
UpdateChannel::~UpdateChannel() {
    Stop();
}

std::string UpdateChannel::SendQueueName(const std::string& identity) {
    return identity + "_send";
}

std::string UpdateChannel::ReceiveQueueName(const std::string& identity) {
    return identity + "_recv";
}

// All checks come before any state of the channel changes, so a refused call creates no queue,
// thread or process and leaves only an error text.
ChannelResult UpdateChannel::Start(const ChannelOptions& options) {
    std::lock_guard<std::mutex> lifecycle(impl_->lifecycle_mutex);
    if (impl_->started.load()) {
        return ChannelResult::kAlreadyStarted;
    }
    if (!IsSafeIdentity(options.identity)) {
        impl_->SetError("identity must be a non-empty name without '/', blanks or \"--\"");
        return ChannelResult::kInvalidArgument;
    }
    for (const std::string* value :
         {&options.app, &options.mid, &options.version, &options.sensors, &options.dump}) {
        if (!IsSafeValue(*value)) {
            impl_->SetError("a command-line value holds \"--\" or outer blanks: " + *value);
            return ChannelResult::kInvalidArgument;
        }
    }
    if (options.updater_path.empty() || options.capacity == 0) {
        impl_->SetError("updater path and a queue capacity are needed");
        return ChannelResult::kInvalidArgument;
    }
    // Tested early so that a wrong path is reported before queues and a thread are set up. The
    // launch can still fail later and is handled on its own.
    if (access(options.updater_path.c_str(), X_OK) != 0) {
        impl_->SetError("not an executable program: " + options.updater_path);
        return ChannelResult::kStartFailed;
    }

    impl_->options = options;
    impl_->own_pid = getpid();
    impl_->answer_heartbeats.store(options.answer_heartbeats);
    // Clears what an earlier run left behind; a stop flag that was still set would end the new
    // receive thread at once.
    impl_->stop_flag.store(false);
    impl_->launched.store(0);
    impl_->updater.store(0);
    {
        std::lock_guard<std::mutex> lock(impl_->state_mutex);
        impl_->is_registered = false;
        impl_->child_reaped = false;
        impl_->child_status = -1;
    }
    if (!impl_->CreateQueues()) {
        return ChannelResult::kQueueError;
    }
    // The receive thread runs before the updater exists so that message 15 is never missed
    // (the queue would hold it anyway, but the listener learns of it at once).
    impl_->started.store(true);
    impl_->receive_thread = std::thread([this] { impl_->Run(); });
    if (!impl_->Launch()) {
        // Undoes the steps in reverse: the thread must be joined before the queue it reads is
        // destroyed.
        impl_->stop_flag.store(true);
        impl_->receive_thread.join();
        impl_->started.store(false);
        impl_->RemoveQueues();
        return ChannelResult::kStartFailed;
    }
    return ChannelResult::kOk;
}

// Closes the channel but sends no signal to the updater, which may go on running. A second call
// does nothing. It must not be called from a callback on the receive thread, which would then wait
// for itself.
void UpdateChannel::Stop() {
    std::lock_guard<std::mutex> lifecycle(impl_->lifecycle_mutex);
    if (!impl_->started.load()) {
        return;
    }
    impl_->stop_flag.store(true);
    if (impl_->receive_thread.joinable()) {
        impl_->receive_thread.join();
    }
    // Cleared after the join, which hands the reaping over to WaitForUpdaterExit() for an updater
    // that ends later.
    impl_->started.store(false);
    impl_->RemoveQueues();
    // One last try for a child that ended since the thread's final pass. The listener may be
    // called here with lifecycle_mutex held, so its exit callback must not call Start() or Stop().
    impl_->ReapChild();
}

bool UpdateChannel::started() const {
    return impl_->started.load();
}

pid_t UpdateChannel::updater_pid() const {
    return impl_->updater.load();
}

pid_t UpdateChannel::launched_pid() const {
    return impl_->launched.load();
}

// Stays true after an unregister record or the updater's exit; only the next Start() resets it.
bool UpdateChannel::registered() const {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    return impl_->is_registered;
}

// Returns at once if registration has already happened, and false if the time runs out first.
bool UpdateChannel::WaitForRegistered(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->state_mutex);
    return impl_->state_changed.wait_for(lock, timeout, [this] { return impl_->is_registered; });
}

ChannelResult UpdateChannel::SendTest() {
    return impl_->SendEmpty(msg::kTest);
}

ChannelResult UpdateChannel::CheckUpdate(const std::string& url) {
    // Checked first, so an empty URL gives kInvalidArgument even when the channel is not started.
    if (url.empty()) {
        return ChannelResult::kInvalidArgument;
    }
    return impl_->SendText(msg::kCheckUpdate, url);
}

ChannelResult UpdateChannel::Download() {
    return impl_->SendEmpty(msg::kDownload);
}

ChannelResult UpdateChannel::StopDownload() {
    return impl_->SendEmpty(msg::kStopDownload);
}

ChannelResult UpdateChannel::LimitSpeed(long long bytes_per_second) {
    // The updater reads the text with atoi: keep it inside int.
    if (bytes_per_second < 0 || bytes_per_second > 2147483647LL) {
        return ChannelResult::kInvalidArgument;
    }
    return impl_->SendText(msg::kLimitSpeed, std::to_string(bytes_per_second));
}

ChannelResult UpdateChannel::Install(const std::string& folder) {
    if (folder.empty()) {
        return ChannelResult::kInvalidArgument;
    }
    return impl_->SendText(msg::kInstall, folder);
}

ChannelResult UpdateChannel::SendHeartBeat() {
    return impl_->SendEmpty(msg::kHeartBeat);
}

ChannelResult UpdateChannel::NotifyExit() {
    return impl_->SendEmpty(msg::kExit);
}

ChannelResult UpdateChannel::SendRecord(const QueueRecord& record) {
    return impl_->SendRecord(record);
}

// Sends the bytes without encoding them as a record. The queue's slots hold kRecordSize bytes, so
// a longer block comes back as kQueueError.
ChannelResult UpdateChannel::SendBytes(const void* data, std::size_t size) {
    if (data == nullptr && size != 0) {
        return ChannelResult::kInvalidArgument;
    }
    return impl_->Send(data, size);
}

// Returns the exit code as ExitCodeOf() forms it, or -1 if nothing was launched or the time ran
// out. It does not ask the updater to end.
int UpdateChannel::WaitForUpdaterExit(std::chrono::milliseconds timeout) {
    if (impl_->launched.load() <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The receive thread reaps while it runs; after Stop() we reap here.
        if (!impl_->started.load()) {
            impl_->ReapChild();
        }
        {
            std::unique_lock<std::mutex> lock(impl_->state_mutex);
            // Waits in slices of 20 ms so that a Stop() on another thread is noticed and reaping
            // moves here. The deadline is tested between slices, so a timeout of 50 ms ends after
            // about 60.
            if (impl_->state_changed.wait_for(lock, std::chrono::milliseconds(20),
                                              [this] { return impl_->child_reaped; })) {
                return impl_->child_status;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
    }
}

// Takes effect from the next heartbeat. Start() overwrites it with the value from its options, so
// a call made before Start() has no lasting effect.
void UpdateChannel::set_answer_heartbeats(bool answer) {
    impl_->answer_heartbeats.store(answer);
}

// Returns a copy of the latest error text. Success does not clear it, so it says something about a
// call only when that call failed and recorded a text; a full queue or a refused text records
// none.
std::string UpdateChannel::last_error() const {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    return impl_->error;
}

}  // namespace ketu::updatechannel
