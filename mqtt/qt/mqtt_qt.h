// Qt adapters of the MQTT client: the link on QTcpSocket and the one-shot timers on QTimer.
// Everything runs on the thread that owns the adapters, the client's thread.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include "mqtt_client.h"

class TQtMQTTLink : public TMQTTLink {
  public:
    TQtMQTTLink();
    ~TQtMQTTLink() override;

    bool Connect(const std::string& aHost, int aPort) override;
    bool Connected() const override { return FState == lsConnected; }
    void Send(const std::uint8_t* aData, std::size_t aLen) override;
    void ReceiveAll(std::string& aBuf) override;
    void CloseDelayed() override;
    void DropDelayed() override;
    void Close() override;
    std::size_t Unsent() const override;
    std::string LocalPort() const override;

  private:
    enum TLinkState { lsIdle, lsConnecting, lsConnected };
    void SocketStateChanged(QAbstractSocket::SocketState aState);
    void DoClose(unsigned aGeneration);
    void DataArrived();
    void HandlerLetEventsRun();
    void FlushGathered();
    void DropGathered();

    // Context of every connection and posted call: destroyed first, so nothing reaches a
    // half-destroyed link.
    std::unique_ptr<QObject> FContext;
    std::unique_ptr<QTcpSocket> FSocket;
    TLinkState FState = lsIdle;
    unsigned FGeneration = 0; // counts attempts; a delayed close belongs to one of them
    bool FClosePosted = false;
    bool FDropQueued = false; // the posted close drops what is still queued
    bool FInConnect = false;
    bool FFailedInConnect = false;
    // While the data handler runs, what it sends is gathered here and leaves in one write
    // when it returns, or as soon as the event loop runs inside it (FFlushSoon fires).
    bool FGathering = false;
    bool FReadInHandler = false;
    bool FLoopInHandler = false;
    std::string FOut;
    std::unique_ptr<QTimer> FFlushSoon;
};

class TQtMQTTTimers : public TMQTTTimers {
  public:
    TQtMQTTTimers();
    ~TQtMQTTTimers() override;

    void Arm(int aTimer, std::uint32_t aMs) override;
    void Cancel(int aTimer) override;
    bool Armed(int aTimer) const;

  private:
    using TClock = std::chrono::steady_clock;
    struct TSlot {
        std::unique_ptr<QTimer> Timer;
        bool Armed = false;
        TClock::time_point Due;    // when the tick is wanted
        TClock::time_point FireAt; // when the QTimer fires
    };
    void Expired(int aTimer);

    std::unique_ptr<QObject> FContext;
    std::array<TSlot, 5> FSlots; // indices 1 to 4
};

// A client on the Qt adapters.
std::unique_ptr<TMQTTClient> NewQtMQTTClient();
