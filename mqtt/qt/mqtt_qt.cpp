#include "mqtt_qt.h"

#include <QMetaObject>

#include <algorithm>

TQtMQTTLink::TQtMQTTLink()
    : FContext(std::make_unique<QObject>()), FSocket(std::make_unique<QTcpSocket>()),
      FFlushSoon(std::make_unique<QTimer>()) {
    FFlushSoon->setSingleShot(true);
    FFlushSoon->setInterval(0);
    QObject::connect(FFlushSoon.get(), &QTimer::timeout, FContext.get(),
                     [this] { HandlerLetEventsRun(); });
    QObject::connect(FSocket.get(), &QAbstractSocket::connected, FContext.get(), [this] {
        if (FState != lsConnecting) return;
        FState = lsConnected;
        // MQTT packets are small and acknowledgements time-critical.
        FSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (FEvents) FEvents->LinkSessionConnected(0);
    });
    QObject::connect(FSocket.get(), &QIODevice::readyRead, FContext.get(),
                     [this] { DataArrived(); });
    QObject::connect(FSocket.get(), &QAbstractSocket::stateChanged, FContext.get(),
                     [this](QAbstractSocket::SocketState s) { SocketStateChanged(s); });
}

TQtMQTTLink::~TQtMQTTLink() {
    FEvents = nullptr;
    FContext.reset();
    FSocket->abort();
}

void TQtMQTTLink::SocketStateChanged(QAbstractSocket::SocketState aState) {
    if (aState != QAbstractSocket::UnconnectedState || FState == lsIdle) return;
    if (FInConnect) {
        // Failed inside connectToHost: Connect reports it by its result, no events.
        FFailedInConnect = true;
        FState = lsIdle;
        return;
    }
    const bool wasUp = FState == lsConnected;
    FState = lsIdle;
    const int err = FSocket->error() == QAbstractSocket::UnknownSocketError
                        ? (wasUp ? 0 : 1)
                        : static_cast<int>(FSocket->error()) + 1;
    if (!FEvents) return;
    if (!wasUp) FEvents->LinkSessionConnected(err == 0 ? 1 : err);
    if (FEvents) FEvents->LinkSessionClosed(err);
}

bool TQtMQTTLink::Connect(const std::string& aHost, int aPort) {
    if (FState != lsIdle || FSocket->state() != QAbstractSocket::UnconnectedState) {
        FState = lsIdle; // dropped without events
        FSocket->abort();
    }
    DropGathered();
    if (aHost.empty() || aPort <= 0 || aPort > 65535) return false;
    ++FGeneration;
    FClosePosted = false;
    FDropQueued = false;
    FState = lsConnecting;
    FInConnect = true;
    FFailedInConnect = false;
    // Unbuffered: a write goes to the kernel at once instead of waiting for the socket's
    // write notifier, which costs the event loop a wake-up of its own each time.
    FSocket->connectToHost(QString::fromStdString(aHost), static_cast<quint16>(aPort),
                           QIODevice::ReadWrite | QIODevice::Unbuffered);
    FInConnect = false;
    if (FFailedInConnect) {
        FState = lsIdle;
        return false;
    }
    return true;
}

void TQtMQTTLink::DataArrived() {
    if (FGathering) return; // the loop below reads it once the running handler is back
    do {
        // The packets the handler sends for a whole batch leave in one write, even when it
        // throws; a close or a new attempt inside it drops them.
        struct TFlush {
            TQtMQTTLink* L;
            ~TFlush() {
                L->FGathering = false;
                L->FlushGathered();
            }
        } flush{this};
        if (FState != lsConnected || !FEvents) return;
        FGathering = true;
        FReadInHandler = false;
        FLoopInHandler = false;
        FFlushSoon->start();
        FEvents->LinkDataAvailable(0);
        if (!FReadInHandler) return; // a handler that reads nothing is not asked again
        // Bytes that arrived while the handler let the event loop run raised no readyRead.
    } while (FLoopInHandler && FState == lsConnected && FSocket->bytesAvailable() > 0);
}

// Runs when the handler lets the event loop run (a dialog, processEvents): what it has sent
// leaves at once instead of waiting for the handler to return.
void TQtMQTTLink::HandlerLetEventsRun() {
    FLoopInHandler = true;
    FlushGathered();
}

void TQtMQTTLink::FlushGathered() {
    FFlushSoon->stop();
    if (FState == lsConnected && FSocket->state() == QAbstractSocket::ConnectedState &&
        !FOut.empty())
        FSocket->write(FOut.data(), static_cast<qint64>(FOut.size()));
    FOut.clear();
}

void TQtMQTTLink::DropGathered() {
    FFlushSoon->stop();
    FOut.clear();
}

void TQtMQTTLink::Send(const std::uint8_t* aData, std::size_t aLen) {
    // The socket may have found the peer gone in a read whose report is still posted.
    if (FState != lsConnected || FSocket->state() != QAbstractSocket::ConnectedState) return;
    const auto* p = reinterpret_cast<const char*>(aData);
    if (!FGathering) {
        FSocket->write(p, static_cast<qint64>(aLen));
        return;
    }
    if (!FFlushSoon->isActive()) FFlushSoon->start();
    FOut.append(p, aLen);
}

// The socket is unbuffered: reading until a read comes back short takes everything the
// kernel holds, without asking it first how much that is.
void TQtMQTTLink::ReceiveAll(std::string& aBuf) {
    FReadInHandler = true;
    constexpr std::size_t kChunk = 4096;
    std::size_t used = 0;
    for (;;) {
        aBuf.resize(used + kChunk);
        const qint64 got = FSocket->read(aBuf.data() + used, static_cast<qint64>(kChunk));
        if (got > 0) used += static_cast<std::size_t>(got);
        if (got < 0 && FSocket->state() == QAbstractSocket::UnconnectedState) {
            // An unbuffered socket learns of the peer's close only here, and reports no state
            // change for it.
            const unsigned gen = FGeneration;
            QMetaObject::invokeMethod(
                FContext.get(),
                [this, gen] {
                    if (gen == FGeneration) SocketStateChanged(QAbstractSocket::UnconnectedState);
                },
                Qt::QueuedConnection);
        }
        if (got < static_cast<qint64>(kChunk)) break;
    }
    aBuf.resize(used);
}

void TQtMQTTLink::CloseDelayed() {
    if (FState == lsIdle || FClosePosted) return;
    FClosePosted = true;
    const unsigned gen = FGeneration;
    QMetaObject::invokeMethod(
        FContext.get(), [this, gen] { DoClose(gen); }, Qt::QueuedConnection);
}

void TQtMQTTLink::DoClose(unsigned aGeneration) {
    if (aGeneration != FGeneration || FState == lsIdle) return;
    if (FState == lsConnecting || FDropQueued) {
        DropGathered();
        FSocket->abort(); // reported through the state change
        return;
    }
    // Writes what is queued, then closes; a peer that takes nothing for 5 s is cut off.
    FSocket->disconnectFromHost();
    if (FState != lsIdle && FSocket->state() != QAbstractSocket::UnconnectedState)
        QTimer::singleShot(5000, FContext.get(), [this, aGeneration] {
            if (aGeneration == FGeneration && FState != lsIdle) FSocket->abort();
        });
}

void TQtMQTTLink::DropDelayed() {
    if (FState == lsIdle) return;
    FDropQueued = true;
    CloseDelayed();
}

std::size_t TQtMQTTLink::Unsent() const {
    return FOut.size() + static_cast<std::size_t>(std::max<qint64>(0, FSocket->bytesToWrite()));
}

void TQtMQTTLink::Close() {
    FState = lsIdle;
    DropGathered();
    FSocket->abort();
}

std::string TQtMQTTLink::LocalPort() const {
    return std::to_string(FSocket->localPort());
}

TQtMQTTTimers::TQtMQTTTimers() : FContext(std::make_unique<QObject>()) {
    for (int i = 1; i <= 4; ++i) {
        auto& s = FSlots[static_cast<std::size_t>(i)];
        s.Timer = std::make_unique<QTimer>();
        s.Timer->setSingleShot(true);
        s.Timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(s.Timer.get(), &QTimer::timeout, FContext.get(),
                         [this, i] { Expired(i); });
    }
}

TQtMQTTTimers::~TQtMQTTTimers() {
    FContext.reset();
}

// Arm is called for every packet sent (keep-alive). Restarting a QTimer each time costs more
// than the packet, so a running QTimer is left alone when it fires no later than the new due
// time, and started again for the rest when it fires early.
void TQtMQTTTimers::Arm(int aTimer, std::uint32_t aMs) {
    if (aTimer < 1 || aTimer > 4) return;
    auto& s = FSlots[static_cast<std::size_t>(aTimer)];
    const auto due = TClock::now() + std::chrono::milliseconds(aMs);
    s.Armed = true;
    s.Due = due;
    if (!s.Timer->isActive() || due < s.FireAt) {
        s.FireAt = due;
        s.Timer->start(static_cast<int>(aMs));
    }
}

void TQtMQTTTimers::Cancel(int aTimer) {
    if (aTimer < 1 || aTimer > 4) return;
    auto& s = FSlots[static_cast<std::size_t>(aTimer)];
    s.Armed = false;
}

bool TQtMQTTTimers::Armed(int aTimer) const {
    return aTimer >= 1 && aTimer <= 4 && FSlots[static_cast<std::size_t>(aTimer)].Armed;
}

void TQtMQTTTimers::Expired(int aTimer) {
    auto& s = FSlots[static_cast<std::size_t>(aTimer)];
    if (!s.Armed) return;
    const auto now = TClock::now();
    if (now < s.Due) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.Due - now).count();
        s.FireAt = s.Due;
        s.Timer->start(static_cast<int>(left));
        return;
    }
    s.Armed = false;
    if (FTarget) FTarget->TimerProc(aTimer);
}

std::unique_ptr<TMQTTClient> NewQtMQTTClient() {
    return std::make_unique<TMQTTClient>(std::make_unique<TQtMQTTLink>(),
                                         std::make_unique<TQtMQTTTimers>());
}
