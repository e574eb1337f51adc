// Publisher for the client comparison: libmosquitto, MQTT 3.1, at most <window> messages
// without acknowledgement. Payload: an 8-digit sequence number padded to <size> bytes.
// usage: mqtt_bench_publisher <port> <topic> <qos> <count> <size> <window>
#include <mosquitto.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Shared with the callbacks through the user-data pointer given to mosquitto_new. ConnectRc stays
// -1 until the connect callback has run, which the wait loop below uses.
struct TState {
    long Acked = 0;
    bool Connected = false;
    int ConnectRc = -1;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s port topic qos count size window\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string topic = argv[2];
    const int qos = std::atoi(argv[3]);
    const long count = std::atol(argv[4]);
    const std::size_t size = static_cast<std::size_t>(std::atol(argv[5]));
    const long window = std::atol(argv[6]);

    mosquitto_lib_init();
    TState st;
    mosquitto* m = mosquitto_new("ventaro-bench-pub", true, &st);
    if (!m) return 1;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31);
    // The library's own limit on messages in flight matches the window, so it queues no more than
    // the loop allows.
    mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(window));
    mosquitto_connect_callback_set(m, [](mosquitto*, void* p, int rc) {
        auto* s = static_cast<TState*>(p);
        s->ConnectRc = rc;
        s->Connected = rc == 0;
    });
    mosquitto_publish_callback_set(
        m, [](mosquitto*, void* p, int) { ++static_cast<TState*>(p)->Acked; });
    if (mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    // Each pass serves the socket for up to one second until the connect callback has set
    // ConnectRc.
    while (st.ConnectRc < 0)
        if (mosquitto_loop(m, 1000, 1) != MOSQ_ERR_SUCCESS) return 1;
    if (!st.Connected) return 1;

    std::string payload(size, 'x');
    long sent = 0;
    while (st.Acked < count) {
        // Keeps at most window messages unacknowledged; with window 10, sent 25 and Acked 15,
        // nothing more is sent until an acknowledgement arrives.
        while (sent < count && sent - st.Acked < window) {
            char seq[16];
            // The sequence number is zero-padded to 8 digits and written over the payload's first
            // 8 bytes; sent 42 gives "00000042".
            std::snprintf(seq, sizeof seq, "%08ld", sent);
            payload.replace(0, 8, seq, 8);
            if (mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                  payload.data(), qos, false) != MOSQ_ERR_SUCCESS) {
                std::fprintf(stderr, "publish failed\n");
                return 1;
            }
            ++sent;
        }
        // Wait only when the window is full; otherwise just serve the socket.
        const bool room = sent < count && sent - st.Acked < window;
        // A timeout of 0 only serves the socket while sending may go on; with the window full it
        // waits up to 100 ms for acknowledgements.
        if (mosquitto_loop(m, room ? 0 : 100, 1) != MOSQ_ERR_SUCCESS) {
            std::fprintf(stderr, "connection lost\n");
            return 1;
        }
    }
    mosquitto_disconnect(m);
    // One more pass lets the library send the DISCONNECT before the client is destroyed.
    mosquitto_loop(m, 100, 1);
    mosquitto_destroy(m);
    mosquitto_lib_cleanup();
    return 0;
}
