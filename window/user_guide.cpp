#include "user_guide.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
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

QString HeadingAnchor(const QString& heading) {
    QString anchor;
    for (const QChar c : heading.trimmed().toLower()) {
        if (c.isLetterOrNumber() || c == u'-' || c == u'_')
            anchor += c;
        else if (c == u' ')
            anchor += u'-';
    }
    return anchor;
}

namespace {
// Qt's Markdown reader names no heading; the guide's table of contents links to them.
void NameHeadings(QTextDocument* doc) {
    QHash<QString, int> used;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat().headingLevel() == 0 || b.text().isEmpty()) continue;
        QString anchor = HeadingAnchor(b.text());
        // Repeated headings get "-1", "-2", ... as on GitHub.
        const int seen = used.value(anchor, 0);
        used[anchor] = seen + 1;
        if (seen > 0) anchor += QStringLiteral("-%1").arg(seen);
        QTextCursor c(b);
        c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        f.setAnchor(true);
        f.setAnchorNames({anchor});
        c.mergeCharFormat(f);
    }
}
// Loads a page of the guide, names its headings, then goes to the heading a link names: the
// browser's own jump would come before the names.
class TGuideBrowser final : public QTextBrowser {
  public:
    using QTextBrowser::QTextBrowser;

  protected:
    void doSetSource(const QUrl& url, QTextDocument::ResourceType type) override {
        const QUrl page = url.adjusted(QUrl::RemoveFragment);
        const bool load = page != FPage;
        if (load) {
            if (type == QTextDocument::UnknownResource &&
                page.path().endsWith(QStringLiteral(".md"), Qt::CaseInsensitive))
                type = QTextDocument::MarkdownResource;
            QTextBrowser::doSetSource(page, type);
            FPage = page;
            NameHeadings(document());
        }
        if (url.hasFragment())
            scrollToAnchor(url.fragment());
        else if (load)
            verticalScrollBar()->setValue(0);
    }

  private:
    QUrl FPage;
};
} // namespace

QTextBrowser* ShowGuideWindow(const QString& path, QWidget* parent) {
    auto* view = new TGuideBrowser(parent);
    view->setWindowFlags(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(QStringLiteral("Ventaro – Bedienungsanleitung"));
    view->setOpenExternalLinks(true);
    view->setSource(QUrl::fromLocalFile(path), QTextDocument::MarkdownResource);
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableSize() : QSize(800, 900);
    view->resize(qMin(760, room.width() - 40), qMin(900, room.height() - 80));
    view->show();
    return view;
}
