// The user guide that the about tab opens: README.md beside the program (a build tree gets a
// copy there), else the one an installation puts in its documentation directory. Without a
// desktop program for Markdown the guide is shown in a window of our own.
#pragma once

#include <QString>

class QTextBrowser;
class QWidget;

// The guide for a program that lies in programDir; empty when there is none.
QString UserGuidePath(const QString& programDir);
// The running program's guide as a file URL; empty when there is none.
QString UserGuideUrl();

// A window of its own showing the Markdown file at path, a window of parent's (so that it
// stays in front of the main window, which stays on top); closed, it is deleted. Links within
// the guide lead to its headings; links to the web open in the browser.
QTextBrowser* ShowGuideWindow(const QString& path, QWidget* parent);
// The anchor a heading gets on GitHub, which the guide's own links use: lower case, letters,
// digits, "-" and "_" kept, blanks as "-", everything else dropped.
QString HeadingAnchor(const QString& heading);
