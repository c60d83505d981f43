/*
 * Sends ICMP echo requests to one IPv4 host, one at a time, and measures how long the replies
 * take. startPing reads console-style arguments, resolves the host, opens a socket and loops:
 * icmp_make_data builds a packet stamped with the send tick, icmp_process_reply waits, and
 * icmp_parse_reply judges each packet received. m_outstanding links the two directions by holding
 * the tick of each unanswered sequence number. Options and counters are members that startPing
 * does not reset, so a second run on the same object continues from the first one's values.
 */
#include "NodePick/Ping.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "Output.h"
#include "ketu/os/clock.h"

namespace nodepick {

namespace {

constexpr int kIcmpHeaderSize = 8;
constexpr int kTimeFieldSize = 4;
constexpr int kMaxDataSize = 65500;
// The IP header length is a 4-bit count of 4-byte words, so at most 15 * 4 = 60 bytes.
constexpr int kMaxIpHeaderSize = 60;
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr int kSendTimeoutMs = 1000;
constexpr auto kPauseBetweenEchoes = std::chrono::milliseconds(1000);

const char kPattern[] = "abcdefghigklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Copies the bytes because a field inside a char buffer need not be aligned. The byte order is
// left alone: identifier, sequence and tick come back as they were sent.
uint16_t ReadU16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t ReadU32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The low 16 bits of the process id: 70000 gives 4464. All pings of the process share it, so it
// cannot tell one of them from another.
uint16_t OwnIdentifier() {
    return static_cast<uint16_t>(getpid() & 0xFFFF);
}

// strtol yields a long, which is clamped to int range instead of being cut off. Text without a
// leading number gives 0.
int ParseDecimal(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// 1500 ms becomes 1 s and 500000 us. Zero or less gives an all-zero timeval, which the socket
// time-out options take as no limit.
timeval ToTimeval(int ms) {
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    return tv;
}

// Stream formatting drops trailing zeros and keeps six significant digits: one lost of four prints
// 25, one of three prints 33.3333.
std::string FormatRate(double rate) {
    std::ostringstream out;
    out << rate;
    return out.str();
}

}  // namespace

Ping::Ping()
    : m_loop(false),
      m_count(4),
      m_dataSize(32),
      m_timeoutMs(1000),
      m_host(nullptr),
      m_sent(0),
      m_received(0),
      m_minimum(65535),
      m_maximum(0),
      m_total(0),
      m_pattern(kPattern),
      m_target{},
      m_datagram(false) {}

Ping::Ping(const Ping& other) = default;
Ping& Ping::operator=(const Ping& other) = default;
Ping::~Ping() = default;

icmp_user_opt Ping::Counters() const {
    return icmp_user_opt{m_loop, m_count,    m_dataSize, m_timeoutMs, m_host,
                         m_sent, m_received, m_minimum,  m_maximum,   m_total};
}

void Ping::icmp_help(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const char* shown = slash ? slash + 1 : name;
    PrintFormat(" usage:     %s host_address [-t] [-n count] [-l size] [-w timeout]\n", shown);
    PrintFormat(" -t         Ping the host until stopped.\n");
    PrintFormat(" -n count   the count to send ECHO\n");
    PrintFormat(" -l size    the size to send data\n");
    PrintFormat(" -w timeout timeout to wait the reply\n");
}

// Options start with '-' or '/', and just the first letter after that counts, in either case. The
// first other argument becomes the host; a further one prints the usage text.
void Ping::icmp_parse_param(const std::list<std::string>& args) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        const std::string& arg = *it;
        if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
            const char letter =
                arg.size() > 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])))
                               : '\0';
            if (letter == 't') {
                m_loop = true;
                continue;
            }
            if (letter != 'n' && letter != 'l' && letter != 'w') continue;
            auto value = std::next(it);
            if (value == args.end()) continue;  // a trailing option has no value
            const int number = ParseDecimal(*value);
            // Steps over the value, so that the 5 of "-n 5" is not taken for the host.
            it = value;
            if (letter == 'n') {
                m_count = number;
            } else if (letter == 'l') {
                // The send time needs the first 4 data bytes; an IP packet holds 65500 more.
                if (number > kMaxDataSize || number < 0) {
                    m_dataSize = kMaxDataSize;
                } else {
                    m_dataSize = number < kTimeFieldSize ? kTimeFieldSize : number;
                }
            } else {
                m_timeoutMs = number;
            }
        } else if (!m_host) {
            // Points into the caller's list, so the list must outlive every use of m_host,
            // including the copy of it in the returned counters.
            m_host = arg.c_str();
        } else {
            icmp_help(program_invocation_name);
        }
    }
}

// Internet checksum: the ones' complement of the ones' complement sum of 16-bit words. The words
// 0xFFFF and 0x0001 add up to 0x10000, which folds to 0x0001 and gives 0xFFFE. Run over a message
// that already carries its checksum, it returns 0, which is the test icmp_parse_reply makes.
uint16_t Ping::ip_checksum(const uint16_t* words, int length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(words);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2) {
        uint16_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        sum += word;
    }
    if (i < length) sum += bytes[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void Ping::icmp_make_data(char* buffer, int length, uint16_t sequence) {
    // The pattern starts at byte 12, behind the 8-byte ICMP header and the 4-byte send tick, and
    // repeats when the data is longer than it. length must be at least 12, which the smallest data
    // size of 4 ensures.
    for (int i = kIcmpHeaderSize + kTimeFieldSize; i < length; ++i) {
        buffer[i] =
            m_pattern[static_cast<size_t>(i - kIcmpHeaderSize - kTimeFieldSize) % m_pattern.size()];
    }
    buffer[0] = static_cast<char>(kEchoRequest);
    buffer[1] = 0;
    const uint16_t id = OwnIdentifier();
    std::memcpy(buffer + 4, &id, sizeof id);
    std::memcpy(buffer + 6, &sequence, sizeof sequence);
    const uint32_t now = ketu::os::GetTickCount();
    std::memcpy(buffer + 8, &now, sizeof now);
    const uint16_t zero = 0;
    // The checksum field has to be zero while the sum is formed, because the buffer is reused and
    // still holds the previous packet's checksum. All other fields must be in place by now.
    std::memcpy(buffer + 2, &zero, sizeof zero);
    const uint16_t sum = ip_checksum(reinterpret_cast<const uint16_t*>(buffer), length);
    std::memcpy(buffer + 2, &sum, sizeof sum);
}

void Ping::icmp_process_reply(int socketFd) {
    // Room for the largest IP header, so that a whole reply always fits.
    std::vector<char> buffer(static_cast<size_t>(m_dataSize) + kIcmpHeaderSize + kMaxIpHeaderSize);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    // Other pings of this process share the wire: their replies are skipped, and waiting goes
    // on until our reply, a rejected packet or the time-out.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{socketFd, POLLIN, 0};
        // No time left counts as a time-out without polling; a negative value passed to poll would
        // wait without end.
        const int ready = left > 0 ? poll(&pfd, 1, static_cast<int>(left)) : 0;
        if (ready == 0) {
            PrintFormat("timed out\n");
            return;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            PrintFormat("[PING] recvfrom_ failed: %d\n", errno);
            return;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Does not block even after poll reported data, so that a packet which is gone by now
        // cannot hold the wait past the deadline.
        const ssize_t got = recvfrom(socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            PrintFormat("[PING] recvfrom_ failed: %d\n", errno);
            return;
        }
        const ReplyVerdict verdict = icmp_parse_reply(buffer.data(), static_cast<int>(got), &from);
        if (verdict == kReplyAccepted || verdict == kReplyRejected) return;
    }
}

Ping::ReplyVerdict Ping::icmp_parse_reply(char* packet, int length, const sockaddr_in* source) {
    // A raw socket also sees ICMP traffic of other hosts. An error message sent by a router on the
    // way is skipped here as well, and such an echo ends in the time-out.
    if (source->sin_addr.s_addr != m_target.s_addr) return kReplyNotOurs;
    char sourceText[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &source->sin_addr, sourceText, sizeof sourceText);

    // A datagram socket hands over the ICMP message alone.
    int headerLength = 0;
    int totalLength = length;
    if (!m_datagram) {
        if (length < 1) {
            PrintFormat("[Ping] Too few bytes from %s\n", sourceText);
            return kReplyRejected;
        }
        // The low four bits count 4-byte words: a first byte of 0x45 means 5 * 4 = 20 bytes of
        // header.
        headerLength = (static_cast<unsigned char>(packet[0]) & 0x0F) * 4;
        if (length >= 4) {
            uint16_t networkTotal;
            std::memcpy(&networkTotal, packet + 2, sizeof networkTotal);
            totalLength = ntohs(networkTotal);
        }
    }
    // Also a packet shorter than its own IP header says: part of it is missing.
    if (length < headerLength + kIcmpHeaderSize || totalLength > length) {
        PrintFormat("[Ping] Too few bytes from %s\n", sourceText);
        return kReplyRejected;
    }
    // Measured by the IP header's total, so that bytes after the packet's end stay out of the
    // checksum. A total of 60 with a 20-byte header leaves 40: 8 of ICMP header and 32 of data.
    const int icmpLength = totalLength - headerLength;
    const char* icmp = packet + headerLength;
    if (icmpLength < kIcmpHeaderSize ||
        ip_checksum(reinterpret_cast<const uint16_t*>(icmp), icmpLength) != 0) {
        PrintFormat("[Ping] icmp checksum error!\n");
        return kReplyRejected;
    }
    const auto type = static_cast<uint8_t>(icmp[0]);
    if (type == kEchoRequest) return kReplyNotOurs;  // our own echo, seen on the loopback
    // Another message type from the target itself ends the wait for this echo, unlike the verdicts
    // that let it go on.
    if (type != kEchoReply) {
        PrintFormat("[Ping] not echo reply : %d\n", type);
        return kReplyRejected;
    }
    // The kernel gives a datagram socket only the replies with its own identifier.
    if (!m_datagram && ReadU16(icmp + 4) != OwnIdentifier()) {
        PrintFormat("[Ping] someone else's message!\n");
        return kReplyOtherOwner;
    }
    const uint16_t sequence = ReadU16(icmp + 6);
    const auto outstanding = m_outstanding.find(sequence);
    // Identifier and sequence can be the same in two pings of this process, so the echoed tick has
    // to match the recorded one too.
    if (icmpLength < kIcmpHeaderSize + kTimeFieldSize || outstanding == m_outstanding.end() ||
        outstanding->second != ReadU32(icmp + 8)) {
        return kReplyNotOurs;  // another ping of this process to the same host, or a duplicate
    }
    // Each accepted reply uses up its entry, so a duplicate finds none and m_received cannot
    // exceed m_sent.
    m_outstanding.erase(outstanding);

    // Unsigned subtraction stays right when the tick counter wraps: sent at 0xFFFFFFF0 and
    // received at 0x10 gives 32.
    const uint32_t elapsed = ketu::os::GetTickCount() - ReadU32(icmp + 8);
    // One write, so that the line of a concurrent ping cannot land inside it.
    PrintFormat(
        "%d bytes from %s:"
        " icmp_seq = %d  time: %d ms\n",
        totalLength - headerLength - kIcmpHeaderSize, sourceText, sequence,
        static_cast<int>(elapsed));
    ++m_received;
    m_total += elapsed;
    if (elapsed < m_minimum) m_minimum = elapsed;
    if (elapsed > m_maximum) m_maximum = elapsed;
    return kReplyAccepted;
}

icmp_user_opt Ping::startPing(const std::list<std::string>& args) {
    if (args.empty()) {
        PrintLine("ping param cant empty");
        return Counters();
    }
    icmp_parse_param(args);
    const char* hostText = m_host ? m_host : "";

    // A host that does not resolve is not pinged at all: zero replies mean unreachable.
    bool resolved = inet_pton(AF_INET, hostText, &m_target) == 1;
    // An empty host text is not looked up and goes straight to the resolve failure. For a name,
    // the first IPv4 address found is used.
    if (!resolved && *hostText) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (getaddrinfo(hostText, nullptr, &hints, &found) == 0 && found) {
            m_target = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
            resolved = true;
        }
        if (found) freeaddrinfo(found);
    }

    int socketFd = -1;
    if (!resolved) {
        PrintFormat("[PING] Fail to resolve %s\n", hostText);
    } else {
        socketFd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        m_datagram = false;
        // Just a refused permission leads to the second kind of socket; other errors would not be
        // cured by it and are reported below.
        if (socketFd < 0 && (errno == EPERM || errno == EACCES)) {
            // Without CAP_NET_RAW: the ICMP datagram socket (net.ipv4.ping_group_range).
            socketFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
            m_datagram = socketFd >= 0;
        }
        if (socketFd < 0) {
            PrintFormat("[PING] socket() failed: %d\n", errno);
        } else {
            const int on = 1;
            setsockopt(socketFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            const timeval receiveTimeout = ToTimeval(m_timeoutMs);
            setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
            const timeval sendTimeout = ToTimeval(kSendTimeoutMs);
            setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        }
    }

    // Without a socket the first sendto fails and ends the loop, so the summary is still printed,
    // with nothing sent.
    if (resolved) {
        const int packetLength = m_dataSize + kIcmpHeaderSize;
        std::vector<char> packet(static_cast<size_t>(packetLength));
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr = m_target;
        uint16_t sequence = 0;
        int counted = 0;
        while (m_loop || counted < m_count) {
            icmp_make_data(packet.data(), packetLength, sequence);
            // The entry stays after a time-out, so a late reply that arrives during a later echo's
            // wait is still matched and counted.
            m_outstanding[sequence] = ReadU32(packet.data() + 8);
            const ssize_t written =
                sendto(socketFd, packet.data(), packet.size(), 0,
                       reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
            if (written < 0) {
                // Saved at once, since the calls that follow may change errno.
                const int error = errno;
                m_outstanding.erase(sequence);
                if (error != EAGAIN && error != EWOULDBLOCK) {
                    PrintFormat("[PING] sendto failed: %d\n", error);
                    break;
                }
                PrintFormat("[PING] sendto is timeout\n");
                // A send that timed out uses up one of the m_count tries but is not in m_sent, so
                // it does not count as a lost packet.
                ++counted;
            } else {
                ++m_sent;
                icmp_process_reply(socketFd);
                std::this_thread::sleep_for(kPauseBetweenEchoes);
                if (!m_loop) ++counted;
            }
            // Wraps from 65535 to 0 in an endless run, where it takes over any entry left under
            // the same number.
            ++sequence;
        }
    }

    const unsigned lost = m_sent - m_received;
    // Nothing sent: nothing lost either.
    const double rate = m_sent ? 100.0 * lost / m_sent : 0.0;
    PrintLine("Packet : host = " + std::string(hostText) + " sent = " + std::to_string(m_sent) +
              " recv = " + std::to_string(m_received) + " lost = " + std::to_string(lost) +
              " lost rate = " + FormatRate(rate) + "%");
    if (m_received) {
        PrintLine("Statistical host = " + std::string(hostText) + " min = " +
                  std::to_string(m_minimum) + "ms" + " max = " + std::to_string(m_maximum) + "ms" +
                  " average value = " + std::to_string(m_total / m_received) + "ms");
    }
    if (socketFd >= 0) close(socketFd);
    m_outstanding.clear();
    return Counters();
}

}  // namespace nodepick
