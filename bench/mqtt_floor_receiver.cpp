// The floor of the client comparison: the least a subscriber can do on this machine. Blocking
// reads on a plain socket, no event loop, packets framed but not decoded, the acknowledgements of
// one read gathered into one write. What it costs per message is what the kernel's TCP work
// costs; no real client gets below it.
// usage: mqtt_floor_receiver <port> <topic> <qos> <count> <client_id>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool WriteAll(int aSocket, const std::string& aData) {
    std::size_t done = 0;
    while (done < aData.size()) {
        const ssize_t n = write(aSocket, aData.data() + done, aData.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void PutString(std::string& aOut, const std::string& aText) {
    aOut += static_cast<char>(aText.size() >> 8);
    aOut += static_cast<char>(aText.size() & 0xFF);
    aOut += aText;
}

// A packet whose remaining length fits one byte, as CONNECT and SUBSCRIBE do here.
std::string Packet(std::uint8_t aFirst, const std::string& aBody) {
    return std::string(1, static_cast<char>(aFirst)) + static_cast<char>(aBody.size()) + aBody;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s port topic qos count client_id\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string topic = argv[2];
    const int qos = std::atoi(argv[3]);
    const long count = std::atol(argv[4]);
    const std::string id = argv[5];
    if (id.size() + topic.size() > 100) return 2;

    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return 1;
    }
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::string connect;
    PutString(connect, "MQTT");
    connect += std::string("\x04\x02\x00\x3c", 4); // 3.1.1, clean session, keep-alive 60 s
    PutString(connect, id);
    std::string subscribe("\x00\x01", 2);
    PutString(subscribe, topic);
    subscribe += static_cast<char>(qos);
    if (!WriteAll(s, Packet(0x10, connect) + Packet(0x82, subscribe))) return 1;

    std::vector<std::uint8_t> buf(1 << 17);
    std::size_t have = 0;
    std::string acks;
    long got = 0;
    while (got < count) {
        const ssize_t n = read(s, buf.data() + have, buf.size() - have);
        if (n <= 0) {
            std::fprintf(stderr, "connection ended after %ld messages\n", got);
            return 1;
        }
        have += static_cast<std::size_t>(n);
        std::size_t at = 0;
        for (;;) {
            // Fixed header: type, remaining length in up to four 7-bit groups.
            std::size_t len = 0, shift = 0, j = at + 1;
            bool whole = false;
            while (j < have && shift <= 21) {
                len |= static_cast<std::size_t>(buf[j] & 0x7F) << shift;
                shift += 7;
                if ((buf[j++] & 0x80) == 0) {
                    whole = true;
                    break;
                }
            }
            if (!whole || have - j < len) break;
            const unsigned type = buf[at] >> 4;
            if (type == 3) {
                ++got;
                const unsigned q = (buf[at] >> 1) & 3u;
                if (q != 0 && len >= 4) {
                    const std::size_t topicLen = static_cast<std::size_t>(buf[j] << 8 | buf[j + 1]);
                    const std::size_t idAt = j + 2 + topicLen;
                    acks += static_cast<char>(q == 1 ? 0x40 : 0x50); // PUBACK or PUBREC
                    acks += '\x02';
                    acks += static_cast<char>(buf[idAt]);
                    acks += static_cast<char>(buf[idAt + 1]);
                }
            } else if (type == 6 && len >= 2) { // PUBREL: PUBCOMP
                acks += std::string("\x70\x02", 2);
                acks += static_cast<char>(buf[j]);
                acks += static_cast<char>(buf[j + 1]);
            }
            at = j + len;
        }
        if (!acks.empty() && !WriteAll(s, acks)) return 1;
        acks.clear();
        std::memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
    }
    std::printf("received %ld\n", got);
    close(s);
    return 0;
}
