// The controller's state as values: what the rules decide on and what every face draws. No
// rule reads a text a face shows; the faces word these values through a text table.
#pragma once

#include "decision.h"
#include "wording.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <optional>

// Why a relay's device cannot be used now.
enum class TDeviceFault { None, NotSetUp, LoginRefused, NoSwitch, Unreachable, SelfSwitching };

// The status line as a value.
struct TStatus {
    enum TKind {
        Waiting,     // no run yet, or a simulation ended
        Stopped,     // automatic operation stopped
        Simulation,  // the slider gives the readings
        Fetching,    // a powerfox request is under way
        Received,    // the powerfox reading arrived
        FetchFailed, // the powerfox request failed
        MqttError,   // the reading's broker connection failed
        ClientId,    // connected to the reading's broker, with text as the client id
        Stale,       // the last Tasmota reading is older than the limit
        DeviceOut,   // relay's device cannot be used (fault, number: its switch)
        Message,     // a start check's message, text (wording: the same as a value), when a
                     // start from afar was refused
    } kind = Waiting;
    QString text;
    int relay = 0; // 1..3
    TDeviceFault fault = TDeviceFault::None;
    int number = 0;
    TWording wording;

    static TStatus Of(TKind k) { return {k, {}, 0, TDeviceFault::None, 0, {}}; }
    static TStatus Text(TKind k, const QString& t) { return {k, t, 0, TDeviceFault::None, 0, {}}; }
    static TStatus Device(int relay, TDeviceFault f, int number) {
        return {DeviceOut, {}, relay, f, number, {}};
    }
    bool operator==(const TStatus&) const = default;
};

// What holds a relay back, when it started and until when.
struct THoldState {
    THold hold = THold::None;
    qint64 until = 0; // milliseconds of the monotonic clock
};

enum class TMode { Stopped, Running, Simulating };

// A relay's time rules now.
struct TRelayTime {
    bool ruled = false;     // it has a time rule
    QString hours, days;    // as set; empty: all day, every day
    bool allowed = true;    // its hours and days let it run now
    bool suspended = false; // its time rules are suspended until midnight
    TTimeRule now;          // what holds it or makes it run now; None: nothing
    // The daily minimum: required and done today, until when; due: it must run now.
    int requiredMinutes = 0;
    qint64 doneMinutes = 0, missingMinutes = 0;
    QTime deadline;
    bool due = false;
};

// One relay as the rules see it.
struct TRelayValues {
    bool inUse = false;
    bool on = false;                // counts as on: what the rules switched it to
    bool driven = false;            // its line or device was driven on
    std::optional<bool> deviceSays; // what its device last said; none: no device, or no word
    TDeviceFault fault = TDeviceFault::None;
    THoldState hold;
    TReason reason;  // of its last switch
    qint64 load = 0; // W counted as running (relays 1 and 2)
    TRelayTime time;
};

// The whole state at one moment, for a face or a remote control to read.
struct TControllerState {
    TMode mode = TMode::Stopped;
    bool portOpen = false;
    // The reading: the text as it arrived, its number or none when it is no number, when it
    // arrived, and whether it is newer than the last switch of relay 1 or 2.
    QString reading;
    std::optional<qint64> readingWatts;
    bool readingValid = false; // a reading counts (not failed, not too old)
    QDateTime readingAt;
    bool readingAfterSwitch = false;
    std::optional<qint64> net, gross, corrected;
    std::array<TRelayValues, 3> relays;
    std::optional<int> runOnLeft; // relay 3's run-on counts down
    std::optional<int> countdown; // seconds to the next reading, while shown
    TStatus status;
};
