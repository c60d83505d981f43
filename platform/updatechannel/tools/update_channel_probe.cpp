// update_channel_probe: a client of the update channel driven line by line.
//
//   update_channel_probe --updater=PATH --identity=ID [--app=student] [--mid=M] [--version=V]
//       [--sensors=URL] [--dump=URL] [--debug] [--no-heartbeat-answer] [--updater-log=FILE]
//       [--capacity=N] [--started-after-register]
//
// Commands on standard input, one per line:
//   test | check URL | download | stop | limit N | install FOLDER | heartbeat | exit
//   answer-heartbeats on|off
//   raw SIZE RECEIVER SENDER TYPE KIND [TEXT]   (RECEIVER/SENDER: updater, self or a number)
//   wait-exit MS                                 (waits for the started updater to end)
//   quit                                         (removes the queues and ends; so does EOF)
//
// Output lines: "started OWN_PID UPDATER_PID", "ok VERB", "error VERB RESULT [DETAIL]" and the
// events "registered PID", "unregistered", "test TEXT", "note TEXT", "progress TEXT",
// "result TEXT", "heartbeat", "exit-request", "other TYPE TEXT", "dropped REASON",
// "updater-exited CODE". Texts have "\\", newline and carriage return escaped. Events come
// from the receive thread and may precede "started"; --started-after-register makes
// "registered" (if the updater registers within 30 s) always do so.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ketu/updatechannel/UpdateChannel.h"

namespace uc = ketu::updatechannel;

namespace {

std::mutex g_output_mutex;

void PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

class PrintingListener : public uc::ChannelListener {
public:
    void OnRegistered(pid_t pid) override {
        PrintLine("registered " + std::to_string(pid));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            registered_printed_ = true;
        }
        printed_.notify_all();
    }
    void OnUnregistered() override { PrintLine("unregistered"); }
    void OnTestReply(const std::string& text) override { PrintLine("test " + Escape(text)); }
    void OnReleaseNote(const std::string& body) override { PrintLine("note " + Escape(body)); }
    void OnProgress(const std::string& json) override { PrintLine("progress " + Escape(json)); }
    void OnResult(const std::string& json) override { PrintLine("result " + Escape(json)); }
    void OnHeartBeat() override { PrintLine("heartbeat"); }
    void OnExitRequested() override { PrintLine("exit-request"); }
    void OnOtherRecord(const uc::QueueRecord& record) override {
        PrintLine("other " + std::to_string(record.type) + " " + Escape(record.Text()));
    }
    void OnDropped(const std::string& reason) override { PrintLine("dropped " + reason); }
    void OnUpdaterExited(int status) override {
        PrintLine("updater-exited " + std::to_string(status));
    }

    // The channel counts the updater as registered before it calls OnRegistered: wait for the
    // line itself, so that nothing printed after this call can come before it.
    void WaitForRegisteredLine(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        printed_.wait_for(lock, timeout, [this] { return registered_printed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable printed_;
    bool registered_printed_ = false;
};

bool TakeOption(const std::string& arg, const char* key, std::string* value) {
    const std::string prefix = std::string("--") + key + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    *value = arg.substr(prefix.size());
    return true;
}

bool ParseProcessWord(const std::string& word, const uc::UpdateChannel& channel,
                      std::uint32_t* out) {
    if (word == "updater") {
        *out = static_cast<std::uint32_t>(channel.updater_pid());
    } else if (word == "self") {
        *out = static_cast<std::uint32_t>(getpid());
    } else {
        char* end = nullptr;
        const unsigned long value = std::strtoul(word.c_str(), &end, 10);
        if (word.empty() || *end != '\0') {
            return false;
        }
        *out = static_cast<std::uint32_t>(value);
    }
    return true;
}

void Report(const std::string& verb, uc::ChannelResult result, const std::string& detail = "") {
    if (result == uc::ChannelResult::kOk) {
        PrintLine("ok " + verb);
    } else {
        PrintLine("error " + verb + " " + uc::ChannelResultName(result) +
                  (detail.empty() ? "" : " " + Escape(detail)));
    }
}

// "raw SIZE RECEIVER SENDER TYPE KIND [TEXT]": a record with any header, cut or padded to SIZE.
void SendRaw(uc::UpdateChannel& channel, const std::string& rest) {
    std::istringstream in(rest);
    long size = 0;
    std::string receiver_word, sender_word;
    int type = 0, kind = 0;
    if (!(in >> size >> receiver_word >> sender_word >> type >> kind) || size < 0 || size > 4096) {
        Report("raw", uc::ChannelResult::kInvalidArgument, "usage");
        return;
    }
    std::string text;
    std::getline(in, text);
    if (!text.empty() && text.front() == ' ') {
        text.erase(0, 1);
    }
    uc::QueueRecord record = uc::MakeRecord(0, 0, type);
    if (!ParseProcessWord(receiver_word, channel, &record.receiver) ||
        !ParseProcessWord(sender_word, channel, &record.sender)) {
        Report("raw", uc::ChannelResult::kInvalidArgument, "process word");
        return;
    }
    if (!text.empty()) {
        record.SetString(text);
    }
    record.payload_kind = kind;
    std::vector<unsigned char> bytes(
        uc::kRecordSize > static_cast<size_t>(size) ? uc::kRecordSize : static_cast<size_t>(size),
        0);
    uc::EncodeRecord(record, bytes.data(), bytes.size());
    Report("raw", channel.SendBytes(bytes.data(), static_cast<size_t>(size)), channel.last_error());
}

}  // namespace

int main(int argc, char** argv) {
    uc::ChannelOptions options;
    bool started_after_register = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (TakeOption(arg, "updater", &options.updater_path) ||
            TakeOption(arg, "identity", &options.identity) ||
            TakeOption(arg, "app", &options.app) || TakeOption(arg, "mid", &options.mid) ||
            TakeOption(arg, "version", &options.version) ||
            TakeOption(arg, "sensors", &options.sensors) ||
            TakeOption(arg, "dump", &options.dump) ||
            TakeOption(arg, "updater-log", &options.updater_log_path)) {
            continue;
        }
        if (TakeOption(arg, "capacity", &value)) {
            options.capacity = static_cast<std::size_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (arg == "--debug") {
            options.debug = true;
        } else if (arg == "--no-heartbeat-answer") {
            options.answer_heartbeats = false;
        } else if (arg == "--started-after-register") {
            started_after_register = true;
        } else {
            std::fprintf(stderr, "update_channel_probe: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    PrintingListener listener;
    uc::UpdateChannel channel(&listener);
    const uc::ChannelResult started = channel.Start(options);
    if (started != uc::ChannelResult::kOk) {
        Report("start", started, channel.last_error());
        return 1;
    }
    if (started_after_register) {
        listener.WaitForRegisteredLine(std::chrono::seconds(30));
    }
    PrintLine("started " + std::to_string(getpid()) + " " + std::to_string(channel.launched_pid()));

    std::string line;
    while (std::getline(std::cin, line)) {
        const std::size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb.empty()) {
            continue;
        } else if (verb == "test") {
            Report(verb, channel.SendTest());
        } else if (verb == "check") {
            Report(verb, channel.CheckUpdate(rest));
        } else if (verb == "download") {
            Report(verb, channel.Download());
        } else if (verb == "stop") {
            Report(verb, channel.StopDownload());
        } else if (verb == "limit") {
            char* end = nullptr;
            const long long value = std::strtoll(rest.c_str(), &end, 10);
            Report(verb, rest.empty() || *end != '\0' ? uc::ChannelResult::kInvalidArgument
                                                      : channel.LimitSpeed(value));
        } else if (verb == "install") {
            Report(verb, channel.Install(rest));
        } else if (verb == "heartbeat") {
            Report(verb, channel.SendHeartBeat());
        } else if (verb == "exit") {
            Report(verb, channel.NotifyExit());
        } else if (verb == "answer-heartbeats") {
            channel.set_answer_heartbeats(rest == "on");
            Report(verb, uc::ChannelResult::kOk);
        } else if (verb == "raw") {
            SendRaw(channel, rest);
        } else if (verb == "wait-exit") {
            const int code =
                channel.WaitForUpdaterExit(std::chrono::milliseconds(std::atol(rest.c_str())));
            PrintLine(code >= 0 ? "ok wait-exit " + std::to_string(code)
                                : "error wait-exit timeout");
        } else if (verb == "quit") {
            break;
        } else {
            Report(verb, uc::ChannelResult::kInvalidArgument, "unknown command");
        }
    }
    channel.Stop();
    PrintLine("stopped");
    return 0;
}
