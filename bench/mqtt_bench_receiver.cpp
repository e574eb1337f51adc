// Receiver for the client comparison: TMQTTClient on the Qt adapters, subscribed at <qos>,
// until <count> distinct messages are in or <timeout> seconds have passed. Messages carry an
// 8-digit sequence number first; prints what arrived, duplicates and its own CPU time.
// usage: mqtt_bench_receiver <port> <topic> <qos> <count> <timeout_s> <client_id>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mqtt_qt.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s port topic qos count timeout_s client_id\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string topic = argv[2];
    const auto qos = static_cast<std::uint32_t>(std::atoi(argv[3]));
    const long count = std::atol(argv[4]);
    const int timeout = std::atoi(argv[5]);

    std::unique_ptr<TMQTTClient> client = NewQtMQTTClient();
    client->SetHost("127.0.0.1");
    client->SetPort(port);
    client->SetClean(true);
    client->SetClientID(argv[6]);
    // One byte per expected sequence number counts how often each one arrived.
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(count), 0);
    long distinct = 0, total = 0, dups = 0, bad = 0;
    QElapsedTimer clock;
    qint64 firstAt = -1, lastAt = -1;
    QObject context;

    client->OnOnline = [&](TMQTTClient* c) { c->Subscribe(TTopicList{{topic, qos}}); };
    client->OnMsg = [&](TMQTTClient*, const std::string&, const std::string& msg, TMQTTQOSType,
                        bool) {
        ++total;
        long seq = -1;
        // The first 8 characters are read as decimal digits; "00000042..." gives 42. Shorter
        // messages keep -1 and are counted as malformed.
        if (msg.size() >= 8) {
            seq = 0;
            for (int i = 0; i < 8; ++i)
                seq = seq * 10 + (msg[static_cast<std::size_t>(i)] - '0');
        }
        if (seq < 0 || seq >= count) {
            ++bad;
            return;
        }
        // The span runs from the first valid message to the last, duplicates included.
        if (firstAt < 0) firstAt = clock.nsecsElapsed();
        lastAt = clock.nsecsElapsed();
        // The post-increment reads the old count, so any earlier arrival makes this one a
        // duplicate.
        if (seen[static_cast<std::size_t>(seq)]++) {
            ++dups;
            return;
        }
        // The event loop ends as soon as every sequence number has been seen once.
        if (++distinct == count) QCoreApplication::quit();
    };
    // READY once the broker has granted the subscription.
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, &context, [&] {
        // Polls every 5 ms and checks only the first subscription; the timer is stopped so READY
        // is printed once.
        if (!client->Subscriptions.empty() && (client->Subscriptions[0].Tag & 0xFF00u) == 0xFF00u) {
            std::printf("READY\n");
            std::fflush(stdout);
            ready.stop();
        }
    });
    ready.start(5);
    // The timeout ends the loop whatever has arrived; the exit status then shows whether all
    // messages came.
    QTimer::singleShot(timeout * 1000, &context, [] { QCoreApplication::quit(); });
    clock.start();
    client->Activate(true);
    app.exec();

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // CPU time is user plus system time of the whole process, seconds and microseconds added
    // separately.
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    const double span = firstAt >= 0 ? static_cast<double>(lastAt - firstAt) / 1e9 : 0.0;
    std::printf("received %ld distinct %ld duplicates %ld malformed %ld span_s %.3f cpu_s %.3f\n",
                total, distinct, dups, bad, span, cpu);
    // The client is destroyed while the application object still exists.
    client.reset();
    return distinct == count ? 0 : 1;
}
