// What the controller asks of its face, synchronously, where a rule needs the window: which
// tab is shown, a tab to show, the simulation's layout, the window's edges, closing it. The
// headless face answers as a window that is never looked at.
#pragma once

enum class TPage { Overview, Settings };

// The window's position: top or left edge in desktop coordinates.
enum class TWindowEdge { Top, Left };

class IControllerView {
  public:
    virtual ~IControllerView() = default;
    // Messages that only make sense with the settings in front of the user ask this.
    virtual bool SettingsPageShown() const = 0;
    // Shows the tab and lays the window out for it.
    virtual void ShowPage(TPage page) = 0;
    // The overview with or without the simulation's slider.
    virtual void SimulationLayout(bool simulating) = 0;
    virtual int WindowEdge(TWindowEdge edge) const = 0;
    virtual void SetWindowEdge(TWindowEdge edge, int value) = 0;
    // Ends the program the way closing its window does.
    virtual void Close() = 0;
};
