#include "mqtt_qt.h"

#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include <QMetaObject>

TQtMQTTLink::TQtMQTTLink()
    : FContext(std::make_unique<QObject>()), FSocket(std::make_unique<QTcpSocket>()) {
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
    if (aHost.empty() || aPort <= 0 || aPort > 65535) return false;
    ++FGeneration;
    FClosePosted = false;
    FState = lsConnecting;
    FInConnect = true;
    FFailedInConnect = false;
    FSocket->connectToHost(QString::fromStdString(aHost), static_cast<quint16>(aPort));
    FInConnect = false;
    if (FFailedInConnect) {
        FState = lsIdle;
        return false;
    }
    return true;
}

void TQtMQTTLink::DataArrived() {
    if (FState != lsConnected || !FEvents) return;
    const bool streaming = std::chrono::steady_clock::now() - FLastBatch < kStreamGap;
    {
        // The packets the handler sends for a whole batch leave in one write, even when it
        // throws; a close or a new attempt inside it drops them.
        struct TFlush {
            TQtMQTTLink* L;
            ~TFlush() {
                L->FGathering = false;
                if (L->FState == lsConnected && !L->FOut.empty())
                    L->Write(L->FOut.data(), L->FOut.size());
                L->FOut.clear();
            }
        } flush{this};
        FGathering = true;
        FEvents->LinkDataAvailable(0);
    }
    FLastBatch = std::chrono::steady_clock::now();
    // While packets stream in, waking for each one costs this side and the broker far more
    // than the packet: a short pause lets the next ones gather, to be read and acknowledged
    // together. The acknowledgements above have left already, and a reading every few
    // seconds is never held up.
    if (streaming) std::this_thread::sleep_for(kStreamPause);
}

void TQtMQTTLink::Send(const std::uint8_t* aData, std::size_t aLen) {
    if (FState != lsConnected) return;
    const auto* p = reinterpret_cast<const char*>(aData);
    if (FGathering)
        FOut.append(p, aLen);
    else
        Write(p, aLen);
}

// Writes straight to the socket while nothing waits in the socket's own buffer: going
// through that buffer switches its write notifier on and off for every packet, which costs
// more than the packet. What the kernel does not take, and any error, is left to the socket.
void TQtMQTTLink::Write(const char* aData, std::size_t aLen) {
    const auto fd = FSocket->socketDescriptor();
    if (fd >= 0 && FSocket->bytesToWrite() == 0) {
        ssize_t n;
        do
            n = ::send(static_cast<int>(fd), aData, aLen, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            aData += n;
            aLen -= static_cast<std::size_t>(n);
        }
        if (aLen == 0) return;
    }
    FSocket->write(aData, static_cast<qint64>(aLen));
}

void TQtMQTTLink::ReceiveAll(std::string& aBuf) {
    const qint64 n = FSocket->bytesAvailable();
    aBuf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n <= 0) return;
    const qint64 got = FSocket->read(aBuf.data(), n);
    aBuf.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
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
    if (FState == lsConnecting) {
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

void TQtMQTTLink::Close() {
    FState = lsIdle;
    FSocket->abort();
}

std::string TQtMQTTLink::LocalPort() const {
    return std::to_string(FSocket->localPort());
}

TQtMQTTTimers::TQtMQTTTimers() : FContext(std::make_unique<QObject>()) {
    for (int i = 1; i <= 3; ++i) {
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
    if (aTimer < 1 || aTimer > 3) return;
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
    if (aTimer < 1 || aTimer > 3) return;
    auto& s = FSlots[static_cast<std::size_t>(aTimer)];
    s.Armed = false;
}

bool TQtMQTTTimers::Armed(int aTimer) const {
    return aTimer >= 1 && aTimer <= 3 && FSlots[static_cast<std::size_t>(aTimer)].Armed;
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
