// The presenter that draws a controller's state: what tests read the captions from.
#pragma once

#include "controller.h"
#include "presenter.h"

inline TPresenter& P(const TController& c) {
    return *dynamic_cast<TPresenter*>(c.Drawing());
}
