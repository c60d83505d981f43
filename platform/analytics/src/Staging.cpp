/*
 * Keeps unsent records in a file between runs. Reading feeds the file piece by piece to a parser
 * that joins the pieces into lines, checks each one and keeps the newest that fit; the records
 * come out when the parser is finished. Writing builds a complete new file and swaps it in by
 * renaming.
 */
#include "ketu/analytics/Staging.h"

#include <fcntl.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace ketu::analytics {

bool IsStagedRecord(std::string_view line) {
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
    // A NUL would end the reader's input early and let trailing bytes through.
    if (line.find('\0') != std::string_view::npos) return false;
    rapidjson::MemoryStream ms(line.data(), line.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    // This handler takes every parse event and builds nothing, so the text is only checked and no
    // document is held in memory.
    rapidjson::BaseReaderHandler<rapidjson::UTF8<>> handler;
    rapidjson::Reader reader;
    // Iterative: deep nesting must not exhaust the stack.
    constexpr unsigned kFlags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
    // Without a stop-when-done flag the reader also refuses text after the first value, so "{}{}"
    // fails although it begins and ends with the right braces.
    return !reader.Parse<kFlags>(is, handler).IsError();
}

// A line may span several chunks: line_ carries its beginning over to the next call, and only a
// "\n" ends it.
void StagingParser::Feed(std::string_view chunk) {
    while (!chunk.empty()) {
        size_t nl = chunk.find('\n');
        std::string_view part = chunk.substr(0, nl);
        if (!lineTooLong_) {
            if (line_.size() + part.size() > kMaxStagedLineBytes + 1) {  // + 1: a "\r"
                // Gives the memory back and ignores the rest of the line; EndLine clears the flag,
                // so the next line starts afresh.
                lineTooLong_ = true;
                line_.clear();
                line_.shrink_to_fit();
            } else {
                line_.append(part.data(), part.size());
            }
        }
        if (nl == std::string_view::npos) break;
        EndLine();
        chunk.remove_prefix(nl + 1);
    }
}

void StagingParser::EndLine() {
    if (lineTooLong_) {
        ++rejected_;
    } else {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        // The size is tested again because the extra byte allowed in Feed may have been something
        // other than a "\r".
        if (line_.size() <= kMaxStagedLineBytes && IsStagedRecord(line_)) {
            records_.push_back(std::move(line_));
            // With room for 2, the records A, B, C leave B and C and count one as dropped. With
            // room 0 none is kept.
            if (records_.size() > room_) {
                records_.pop_front();
                ++dropped_;
            }
        } else if (!line_.empty()) {
            ++rejected_;
        }
    }
    // Needed after the move above too, since a moved-from string has no certain contents.
    line_.clear();
    lineTooLong_ = false;
}

std::deque<std::string> StagingParser::Finish() {
    // Ends a last line that has no "\n". The records are moved out, so a parser serves for one
    // text.
    if (!line_.empty() || lineTooLong_) EndLine();
    return std::move(records_);
}

std::deque<std::string> ReadStagingFile(const std::string& path, size_t room) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    StagingParser parser(room);
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal may interrupt the read before any data came; it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        parser.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    ::close(fd);
    std::deque<std::string> records = parser.Finish();
    if (parser.rejected() > 0) {
        std::cerr << "SensorsAnalytics SDK: " << parser.rejected()
                  << " lines of the staging file are not records; they are skipped" << std::endl;
    }
    return records;
}

bool EmptyStagingFile(const std::string& path) {
    if (::truncate(path.c_str(), 0) == 0) return true;
    // A missing file holds no records, so it counts as emptied.
    return errno == ENOENT;
}

bool WriteStagingFile(const std::string& path, const std::deque<std::string>& records) {
    // Next to the target and so in the same directory, because rename can't cross file systems.
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "SensorsAnalytics SDK: can't write the staging file: " << std::strerror(errno)
                  << std::endl;
        return false;
    }
    std::string text;
    // BuildRecord escapes line feeds inside strings, so each record takes up exactly one line.
    for (const auto& r : records) {
        text += r;
        text += '\n';
    }
    bool ok = true;
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from the bytes already done.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Synced before the rename, so that the final name doesn't come to stand for data that has not
    // reached the disk. When any step up to the rename fails, the old file stays as it was.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        std::cerr << "SensorsAnalytics SDK: can't write the staging file: " << std::strerror(errno)
                  << std::endl;
        ::unlink(temp.c_str());
    }
    return ok;
}

}  // namespace ketu::analytics
