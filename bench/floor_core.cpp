// The floor for the headless program's footprint: the smallest Qt Core program that does what
// an idle headless controller does (an event loop, two running timers), without any network.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int ticks = 0;
    QTimer a;
    QTimer b;
    QObject::connect(&a, &QTimer::timeout, &app, [&] { std::fprintf(stdout, "%d\n", ++ticks); });
    QObject::connect(&b, &QTimer::timeout, &app, [&] { ++ticks; });
    a.start(1000);
    b.start(100);
    return QCoreApplication::exec();
}
