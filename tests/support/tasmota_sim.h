// A Tasmota plug for tests, on our own MQTT client against a real broker: it takes
// cmnd/<topic>/POWER (POWER1, POWER2, ... on a plug with more relays), answers on
// stat/<topic>/RESULT and stat/<topic>/POWER as the firmware does with the options it is given,
// says Online on tele/<topic>/LWT (retained) and leaves Offline there as its will.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TMQTTClient;

// The plug's options as its console sets them.
struct TTasmotaSimSetup {
    bool setOption4 = false;  // answers as JSON on stat/<t>/POWER<n> instead of RESULT
    bool setOption26 = false; // a lone relay is POWER1, not POWER
    bool setOption90 = false; // JSON only: no plain stat/<t>/POWER<n>
    std::string offText = "OFF", onText = "ON"; // StateText1, StateText2
    std::string fullTopic = "%prefix%/%topic%/";
    int relays = 1;
};

class TTasmotaSim {
  public:
    TTasmotaSim(int port, std::string topic, TTasmotaSimSetup setup = {});
    ~TTasmotaSim();
    TTasmotaSim(const TTasmotaSim&) = delete;
    TTasmotaSim& operator=(const TTasmotaSim&) = delete;

    // Connects (again after Vanish); it reconnects by itself when the broker goes away.
    void Start();
    // Online and subscribed to its command topic, within ms.
    bool WaitReady(int ms = 10000);
    bool Ready() const;

    // Switched at the device: the new state goes out unasked.
    void Switch(bool on, int relay = 0);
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
    // Which answers follow a command: {"<key>":"ON"} on RESULT, ON on POWER. An empty key is
    // the one the setup gives.
    void SetAnswers(bool result, bool power, std::string key = {});

    bool Power(int relay = 0) const { return FPower.at(static_cast<std::size_t>(relay)); }
    // Every POWER command payload in arrival order ("" for a query).
    const std::vector<std::string>& Commands() const { return FCommands; }
    const std::string& Topic() const { return FTopic; }
    // The topic with the prefix put in, ending in a slash.
    std::string Full(const std::string& prefix) const;

  private:
    void Command(const std::string& name, const std::string& payload);
    void Tell(int relay);
    // POWER for a lone relay without SetOption26, else POWER<n>.
    std::string Key(int relay) const;

    int FPort;
    std::string FTopic;
    TTasmotaSimSetup FSetup;
    std::unique_ptr<TMQTTClient> FClient;
    std::vector<bool> FPower;
    bool FSilent = false;
    bool FLocked = false;
    bool FResult = true;
    bool FPowerTopic = true;
    std::string FKey;
    std::vector<std::string> FCommands;
};
