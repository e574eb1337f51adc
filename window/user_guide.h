// The user guide that the about tab opens: README.md beside the program (a build tree gets a
// copy there), else the one an installation puts in its documentation directory.
#pragma once

#include <QString>

// The guide for a program that lies in programDir; empty when there is none.
QString UserGuidePath(const QString& programDir);
// The running program's guide as a file URL; empty when there is none.
QString UserGuideUrl();
