// ICMP echo round-trip measurement of one host, in the manner of a console ping tool.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "NodePick/NodePickExport.h"

// Settings and counters of one ping run.
struct icmp_user_opt {
    bool loop;
    int count;
    int dataSize;
    int timeoutMs;
    const char* host;  // the caller's argument text
    unsigned sent;
    unsigned received;
    unsigned minimum;
    unsigned maximum;
    unsigned total;
};

namespace nodepick {

class NODEPICK_EXPORT Ping {
public:
    Ping();
    Ping(const Ping& other);
    Ping& operator=(const Ping& other);
    ~Ping();

    // Parses the arguments (host, -t, -n count, -l size, -w timeout), pings, prints one line
    // per reply and a summary, and returns the counters. Blocks for the whole run.
    icmp_user_opt startPing(const std::list<std::string>& args);

private:
    friend class PingTestAccess;

    // What became of one received packet.
    enum ReplyVerdict {
        kReplyAccepted,
        kReplyRejected,    // printed; ends the attempt
        kReplyOtherOwner,  // printed; someone else's echo, keep waiting
        kReplyNotOurs,     // another host, an echo request or an echo we did not send
    };

    void icmp_help(const char* name);
    void icmp_parse_param(const std::list<std::string>& args);
    void icmp_make_data(char* buffer, int length, uint16_t sequence);
    void icmp_process_reply(int socketFd);
    ReplyVerdict icmp_parse_reply(char* packet, int length, const sockaddr_in* source);
    uint16_t ip_checksum(const uint16_t* words, int length);

    NODEPICK_HIDDEN icmp_user_opt Counters() const;

    bool m_loop;
    int m_count;
    int m_dataSize;
    int m_timeoutMs;
    const char* m_host;
    unsigned m_sent;
    unsigned m_received;
    unsigned m_minimum;
    unsigned m_maximum;
    unsigned m_total;
    std::string m_pattern;

    // Matching of replies: with a raw socket every socket of the process sees every reply.
    in_addr m_target;
    bool m_datagram;  // unprivileged ICMP socket: no IP header, the kernel owns the identifier
    std::map<uint16_t, uint32_t> m_outstanding;  // sequence -> send time of echoes not answered
};

}  // namespace nodepick
