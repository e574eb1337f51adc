// What the controller asks of its face, synchronously, where a rule needs the window: which
// tab is shown, a tab to show, the simulation's layout, the window's edges, closing it. The
// headless face answers as a window that is never looked at.
#pragma once

#include <functional>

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

// A face without a window: no tab is in front, the window's position is kept as given (so a
// save writes it back as read), closing is what the owner says.
class TWindowlessView : public IControllerView {
  public:
    std::function<void()> OnClose;
    bool SettingsPageShown() const override { return false; }
    void ShowPage(TPage) override {}
    void SimulationLayout(bool) override {}
    int WindowEdge(TWindowEdge edge) const override { return FEdges[int(edge)]; }
    void SetWindowEdge(TWindowEdge edge, int value) override { FEdges[int(edge)] = value; }
    void Close() override {
        if (OnClose) OnClose();
    }

  private:
    int FEdges[2] = {0, 0};
};
