// The floor for the footprint comparison: the smallest Qt Widgets window that does what an
// idle controller window does (one label, two running timers).
#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Wartend"));
    label.setWindowTitle(QStringLiteral("FloorWindow"));
    label.resize(367, 247);
    int ticks = 0;
    QTimer a;
    QTimer b;
    QObject::connect(&a, &QTimer::timeout, &label,
                     [&] { label.setText(QString::number(++ticks)); });
    QObject::connect(&b, &QTimer::timeout, &label, [&] { ++ticks; });
    a.start(1000);
    b.start(100);
    label.show();
    return QApplication::exec();
}
