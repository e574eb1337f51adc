// What the controller asks a face to draw, at the moments it happens, as values. The
// window's presenter words and colours them; a face without a screen draws nothing.
#pragma once

#include "control_state.h"
#include "settings.h"
#include "state.h"

#include <QStringList>
#include <array>
#include <optional>

class TDrawing {
  public:
    virtual ~TDrawing() = default;
    virtual void StatusColour(TColor) {}
    virtual void Status(const TStatus&) {}
    // The net surplus's colour from the reading as it arrived, before it is converted.
    virtual void NetColourOf(const QString&) {}
    virtual void Net(std::optional<qint64>) {}
    // The reading is no number: no net surplus.
    virtual void NetFailed() {}
    // What remains for the grid right after a switch.
    virtual void NetCorrected(std::optional<qint64>) {}
    virtual void Gross(std::optional<qint64> /*gross*/, std::optional<qint64> /*net*/) {}
    // Automatic operation stopped: no surplus values.
    virtual void SurplusCleared() {}
    virtual void Countdown(int) {}
    virtual void CountdownShown(bool) {}
    virtual void RunOnShown(bool) {}
    virtual void RunOnLeft(int) {}
    // The combined relay's load and reserve (sums of relays 1 and 2), or none in use.
    virtual void Combined(bool /*inUse*/, qint64 /*load*/, qint64 /*reserve*/) {}
    // Whether the relay (0..2) may be switched by hand now.
    virtual void ManualAllowed(int, bool) {}

    // --- the settings pages ---
    // An input's value was set (the controller's Settings() hold it).
    virtual void InputSet(TInput) {}
    // The readings come from powerfox, or from Tasmota.
    virtual void SourceChosen(bool /*powerfox*/) {}
    // The relay's (0..2) fields follow its use; a relay on a device has no line to choose.
    virtual void RelayFields(int /*relay*/, bool /*inUse*/, bool /*onDevice*/) {}
    // The combined relay may be chosen (relays 1 and 2 in use).
    virtual void CombinedAllowed(bool) {}
    // The controls locked while automatic operation runs.
    virtual void RunControls(bool /*enabled*/) {}
    // The port opened or closed; a relay on a device is tested without it.
    virtual void PortControls(bool /*open*/, const std::array<bool, 3>& /*onDevice*/) {}
    // The relay (0..2) is carried by a device.
    virtual void OnDevice(int) {}
    // A start check marks a relay's line caption, or the loads; a change clears the marks.
    virtual void LineMarked(int) {}
    virtual void LinesUnmarked() {}
    virtual void LoadMarked(int) {}
    virtual void LoadsUnmarked() {}
    // A login field (0: name, 1: password) holds characters the credential file cannot.
    virtual void LoginUncarriable(int /*field*/, const QStringList& /*chars*/) {}
};
