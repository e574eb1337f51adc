/*
 * Formats version text: FormatVersionText(1, 2, 3, 4) gives "v1.2 R3 Build 4", and GetVersionText
 * passes the compiled-in numbers.
 */
#include "version_text.h"

#include "ventaro_version.h"

QString FormatVersionText(unsigned major, unsigned minor, unsigned release, unsigned build) {
    return QStringLiteral("v%1.%2 R%3 Build %4").arg(major).arg(minor).arg(release).arg(build);
}

QString GetVersionText() {
    return FormatVersionText(VENTARO_VERSION_MAJOR, VENTARO_VERSION_MINOR, VENTARO_VERSION_PATCH,
                             VENTARO_VERSION_TWEAK);
}
