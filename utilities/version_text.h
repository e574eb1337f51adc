#pragma once

#include <QString>

// "v%d.%d R%d Build %d" from the four version numbers compiled into the program.
QString GetVersionText();
// The same format for any four numbers.
QString FormatVersionText(unsigned major, unsigned minor, unsigned release, unsigned build);
