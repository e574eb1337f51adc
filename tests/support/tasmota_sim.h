// A Tasmota plug for tests, on our own MQTT client against a real broker: it takes
// cmnd/<topic>/POWER, answers on stat/<topic>/RESULT and stat/<topic>/POWER as the firmware
// does, says Online on tele/<topic>/LWT (retained) and leaves Offline there as its will.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TMQTTClient;

class TTasmotaSim {
  public:
    TTasmotaSim(int port, std::string topic);
    ~TTasmotaSim();
    TTasmotaSim(const TTasmotaSim&) = delete;
    TTasmotaSim& operator=(const TTasmotaSim&) = delete;

    // Connects (again after Vanish); it reconnects by itself when the broker goes away.
    void Start();
    // Online and subscribed to its command topic, within ms.
    bool WaitReady(int ms = 10000);
    bool Ready() const;

    // Switched at the device: the new state goes out unasked.
    void Switch(bool on);
    // Gone without a DISCONNECT, so the broker publishes the will.
    void Vanish();
    // Says Offline itself while staying connected.
    void PublishOffline();
    // Says Online again, as at every connection.
    void PublishOnline();
    // Anything on the device's topics: leaf "POWER" is published on stat/<topic>/POWER.
    void PublishStat(const std::string& leaf, const std::string& payload, bool retained = false);

    // A silent device takes commands (they are logged) and answers none.
    void SetSilent(bool silent) { FSilent = silent; }
    // PowerLock 1: a command changes nothing and is answered with the state the device keeps.
    void SetLocked(bool locked) { FLocked = locked; }
    // Which answers follow a command: {"<key>":"ON"} on RESULT, ON on POWER. Tasmota with
    // SetOption26 names a lone relay POWER1.
    void SetAnswers(bool result, bool power, std::string key = "POWER");

    bool Power() const { return FPower; }
    // Every command payload in arrival order ("" for a query).
    const std::vector<std::string>& Commands() const { return FCommands; }
    const std::string& Topic() const { return FTopic; }

  private:
    void Command(const std::string& payload);
    void Tell();

    int FPort;
    std::string FTopic;
    std::unique_ptr<TMQTTClient> FClient;
    bool FPower = false;
    bool FSilent = false;
    bool FLocked = false;
    bool FResult = true;
    bool FPowerTopic = true;
    std::string FKey = "POWER";
    std::vector<std::string> FCommands;
};
