#include "user_guide.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString UserGuidePath(const QString& programDir) {
    const QDir dir(programDir);
    // VENTARO_DOCDIR_FROM_BINDIR: the documentation directory relative to the program's,
    // so that an installation under any prefix finds its own copy.
    for (const QString& candidate :
         {dir.filePath(QStringLiteral("README.md")),
          dir.filePath(QStringLiteral(VENTARO_DOCDIR_FROM_BINDIR "/README.md"))}) {
        if (QFileInfo(candidate).isFile()) return QDir::cleanPath(candidate);
    }
    return {};
}

QString UserGuideUrl() {
    const QString path = UserGuidePath(QCoreApplication::applicationDirPath());
    return path.isEmpty() ? QString() : QUrl::fromLocalFile(path).toString();
}
