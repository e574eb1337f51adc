// A real mosquitto broker for tests: its own directory and config, 127.0.0.1 on a free port,
// persistence off, stopped with the fixture (and killed with the test process).
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class TMosquittoBroker {
  public:
    struct TOptions {
        bool AllowAnonymous = true;
        // user, password: written to a password_file with mosquitto_passwd -b
        std::vector<std::pair<std::string, std::string>> Users;
        // further config lines
        std::vector<std::string> Extra;
    };

    TMosquittoBroker();
    explicit TMosquittoBroker(TOptions anOptions);
    ~TMosquittoBroker();
    TMosquittoBroker(const TMosquittoBroker&) = delete;
    TMosquittoBroker& operator=(const TMosquittoBroker&) = delete;

    // Starts the broker and waits (at most 10 s) until it accepts connections. The first start
    // picks a free port; later starts use the same one.
    bool Start();
    // SIGTERM and wait for the exit.
    void Stop();
    // SIGKILL and wait: the broker vanishes without closing its sessions.
    void Kill();
    // Stop (when running), then Start on the same port.
    bool Restart();

    bool Running() const { return FPid > 0; }
    int Port() const { return FPort; }
    const std::string& Dir() const { return FDir; }
    // The broker's log so far (log_type all).
    std::string Log() const;

    // Runs a program (no shell) and waits at most aTimeoutMs; returns its exit code, or -1 on a
    // timeout (the program is killed). Its standard output goes to *anOutput when given.
    static int Run(const std::vector<std::string>& anArgs, std::string* anOutput = nullptr,
                   int aTimeoutMs = 15000);

  private:
    void WriteConfig();
    void WaitExit(int aSignal);

    TOptions FOptions;
    std::string FDir;
    int FPort = 0;
    pid_t FPid = -1;
};
