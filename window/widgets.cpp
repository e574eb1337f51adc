/*
 * Implements the window layer's widgets and the loading of its font. LoadWindowFonts registers
 * Tahoma from the Wine font files, first rewriting the bold face with AsSemiBoldFace, which edits
 * the big-endian TrueType tables in place through ReadU16, ReadU32 and WriteU16. CapitalsAscent is
 * shared by TLabel::sizeHint and TMemo::LineDistance, so labels and memo lines both leave room for
 * accented capitals. TEdit passes typed characters from key events and from input-method commits
 * through the same OnKeyPress filter via Filtered. TMouseEvents watches another widget's events
 * without consuming them.
 */
#include "widgets.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QToolTip>
#include <algorithm>

QColor clr::windowText() {
    return QApplication::palette().color(QPalette::WindowText);
}
// The edit background is the palette's Base role, not its Window role.
QColor clr::window() {
    return QApplication::palette().color(QPalette::Base);
}

namespace {
// TrueType stores numbers high byte first; bytes 0x01 0x02 read as 258. The caller must keep at +
// 1 inside the data.
quint16 ReadU16(const QByteArray& d, qsizetype at) {
    return quint16((quint8(d[at]) << 8) | quint8(d[at + 1]));
}
// Two big-endian halves, high half first, so the bytes 00 00 01 00 read as 256.
quint32 ReadU32(const QByteArray& d, qsizetype at) {
    return (quint32(ReadU16(d, at)) << 16) | ReadU16(d, at + 2);
}
// Overwrites two existing bytes in place, high byte first; the array never grows.
void WriteU16(QByteArray& d, qsizetype at, quint16 v) {
    d[at] = char(v >> 8);
    d[at + 1] = char(v & 0xFF);
}
} // namespace

QByteArray AsSemiBoldFace(QByteArray font) {
    // Clears the bold flags of the 'head' (macStyle bit 0) and 'OS/2' (fsSelection bit 5)
    // tables and sets the weight class to 600.
    constexpr quint16 kSemiBold = 600;
    // The table directory needs a 12-byte header with the table count at offset 4, then one
    // 16-byte record per table, so 10 tables need 12 + 160 = 172 bytes.
    if (font.size() < 12) return {};
    const int tables = ReadU16(font, 4);
    if (font.size() < 12 + 16 * qsizetype(tables)) return {};
    bool head = false, os2 = false;
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + 16 * qsizetype(i);
        const QByteArray tag = font.mid(record, 4);
        // Each record holds its tag at +0, its table's offset at +8 and its length at +12.
        const qsizetype offset = ReadU32(font, record + 8);
        const qsizetype length = ReadU32(font, record + 12);
        // A table that reaches past the end of the data makes the whole result empty.
        if (offset + length > font.size()) return {};
        // macStyle lies at offset 44 of 'head', so the table needs at least 46 bytes; in 'OS/2'
        // the weight class lies at 4 and fsSelection at 62, so it needs 64.
        if (tag == "head" && length >= 46) {
            WriteU16(font, offset + 44,
                     static_cast<quint16>(ReadU16(font, offset + 44) & ~0x0001u));
            head = true;
        } else if (tag == "OS/2" && length >= 64) {
            WriteU16(font, offset + 4, kSemiBold);
            WriteU16(font, offset + 62,
                     static_cast<quint16>(ReadU16(font, offset + 62) & ~0x0020u));
            os2 = true;
        }
    }
    // Both tables must have been patched; otherwise the caller registers the unchanged data.
    return head && os2 ? font : QByteArray();
}

void LoadWindowFonts() {
    // A Tahoma the system already lists is used as it is, and no Wine file is read.
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return;
    // Debian's fonts-wine ships a metric-compatible Tahoma that fontconfig does not list.
    const QString regular = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    if (QFile::exists(regular)) QFontDatabase::addApplicationFont(regular);
    // Its bold face has the bold advances the window is laid out for but strokes as thin as
    // the regular ones. Registered as a semi-bold face, it is what a bold request finds, and
    // Qt emboldens its strokes while keeping its advances.
    QFile bold(QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf"));
    if (!bold.open(QIODevice::ReadOnly)) return;
    const QByteArray data = bold.readAll();
    const QByteArray semiBold = AsSemiBoldFace(data);
    // Data that AsSemiBoldFace rejects is still registered, as a plain bold face.
    QFontDatabase::addApplicationFontFromData(semiBold.isEmpty() ? data : semiBold);
}

QFont WindowFont(int pixelSize, bool bold) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

namespace {
// Height from the baseline to the top of accented capitals, at least the ascent.
int CapitalsAscent(const QFontMetrics& fm) {
    // The bounding rectangle's top lies above the baseline and is negative, so its negation is the
    // accents' height; the maximum keeps at least the ascent.
    return std::max(fm.ascent(), -fm.boundingRect(QStringLiteral("ÄÖÜÂ")).top());
}
} // namespace

TLabel::TLabel(QWidget* parent, const QString& caption, int left, int top, int width, int height)
    : QLabel(caption, parent), FAutoSize(width < 0), FFontColor(clr::windowText()) {
    // Bottom alignment keeps the baseline where it was designed when sizeHint adds room above the
    // text.
    setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    move(left, top);
    if (FAutoSize)
        adjustSize();
    else
        resize(width, height < 0 ? sizeHint().height() : height);
}

QSize TLabel::sizeHint() const {
    QSize s = QLabel::sizeHint();
    const QFontMetrics fm = fontMetrics();
    s.setHeight(std::max(s.height(), CapitalsAscent(fm) + fm.descent()));
    return s;
}

void TLabel::SetCaption(const QString& caption) {
    setText(caption);
    // Only auto-sized labels follow their text; fixed ones keep their size.
    if (FAutoSize) adjustSize();
    emit CaptionSet(caption);
}

void TLabel::SetFontColor(const QColor& c) {
    FFontColor = c;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, c);
    setPalette(p);
    emit FontColorSet(c);
}

void TLabel::setVisible(bool visible) {
    QLabel::setVisible(visible);
    emit VisibleSet(visible);
}

void TLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    // The click counts only when the button is released inside the label, so dragging off it
    // cancels.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

TShape::TShape(QWidget* parent, int left, int top, int width, int height) : QWidget(parent) {
    setGeometry(left, top, width, height);
}

void TShape::SetBrushColor(const QColor& c) {
    // An unchanged colour neither repaints nor emits, unlike TLabel's setters, which emit every
    // time.
    if (c == FBrush) return;
    FBrush = c;
    update();
    emit BrushChanged(c);
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(FBrush);
    // The half-pixel offset and the size reduced by one keep the one-pixel pen inside the widget.
    p.drawEllipse(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
}

TMemo::TMemo(QWidget* parent, int left, int top, int width, int height) : QTextEdit(parent) {
    setGeometry(left, top, width, height);
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TMemo::SetText(const QString& text) {
    setPlainText(text);
    // setPlainText replaces the blocks and their formats, so the spacing must be applied again.
    ApplyLineDistance();
}

int TMemo::LineDistance() const {
    // Two pixels of air between a descender and the accents below it.
    const QFontMetrics fm = fontMetrics();
    // With an ascent of 11, accents reaching 13 and a descent of 3, lines are 13 + 3 + 2 = 18
    // pixels apart.
    return CapitalsAscent(fm) + fm.descent() + 2;
}

void TMemo::changeEvent(QEvent* e) {
    QTextEdit::changeEvent(e);
    // A new font brings new metrics, so the fixed line height is recomputed.
    if (e->type() == QEvent::FontChange) ApplyLineDistance();
}

void TMemo::ApplyLineDistance() {
    QTextBlockFormat spacing;
    spacing.setLineHeight(LineDistance(), QTextBlockFormat::FixedHeight);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(spacing);
    // Merging the format marks the document modified; clearing the flag keeps the spacing from
    // counting as an edit.
    document()->setModified(false);
}

namespace {
class TNarrowTabStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
        // The horizontal padding of each tab caption, in pixels.
        if (m == PM_TabBarTabHSpace) return 12;
        return QProxyStyle::pixelMetric(m, o, w);
    }
};
} // namespace

void UseNarrowTabs(QTabBar* bar) {
    auto* style = new TNarrowTabStyle;
    // QWidget::setStyle does not take ownership; parenting the style to the bar deletes it with
    // the bar.
    style->setParent(bar);
    bar->setStyle(style);
}

TGroupBox::TGroupBox(QWidget* parent, int left, int top, int width, int height)
    : QGroupBox(parent) {
    setGeometry(left, top, width, height);
}

void TGroupBox::paintEvent(QPaintEvent*) {
    // A plain etched frame from half a title line down; the title control covers it.
    QPainter p(this);
    // The frame starts 7.5 pixels down; a second rectangle one pixel lower right in the light
    // colour gives the etched look. No title is drawn.
    const QRectF r(0.5, 7.5, width() - 2.0, height() - 9.0);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r);
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(r.translated(1, 1));
}

TEdit::TEdit(QWidget* parent, int left, int top, int width, int height)
    : QLineEdit(parent), FColor(clr::window()) {
    setGeometry(left, top, width, height);
}

void TEdit::SetHint(const QString& hint) {
    // Checked before FHint changes: only a tooltip that shows this edit's old hint is hidden when
    // the hint is cleared.
    const bool shown = !FHint.isEmpty() && QToolTip::isVisible() && QToolTip::text() == FHint;
    FHint = hint;
    setToolTip(hint);
    if (!hint.isEmpty())
        ShowHint();
    else if (shown)
        QToolTip::hideText();
}

void TEdit::ShowHint() {
    // The tooltip appears at the edit's bottom-left corner, below the text.
    if (!FHint.isEmpty() && isVisible())
        QToolTip::showText(mapToGlobal(QPoint(0, height())), FHint, this);
}

void TEdit::keyReleaseEvent(QKeyEvent* e) {
    QLineEdit::keyReleaseEvent(e);
    // A key press hides any tooltip, so the hint returns on every release.
    ShowHint();
}

void TEdit::SetColor(const QColor& c) {
    FColor = c;
    QPalette p = palette();
    p.setColor(QPalette::Base, c);
    setPalette(p);
    emit ColorSet(c);
}

namespace {
// The characters of text that pass the filter.
QString Filtered(const std::function<void(QChar&)>& filter, const QString& text) {
    QString passed;
    for (QChar c : text) {
        filter(c);
        if (!c.isNull()) passed += c;
    }
    return passed;
}
} // namespace

void TEdit::keyPressEvent(QKeyEvent* e) {
    // Only typed characters go through the filter: text the edit would insert, and backspace.
    // Keys whose text is a control character (Delete carries U+007F under X11) and shortcuts
    // are no typed characters and pass as they are.
    const QString text = e->text();
    // Backspace's text is not printable, so it is let in by its key; Ctrl shortcuts such as Ctrl+V
    // never reach the filter.
    const bool typed = !text.isEmpty() && !(e->modifiers() & Qt::ControlModifier) &&
                       (e->key() == Qt::Key_Backspace || text.at(0).isPrint());
    if (OnKeyPress && typed) {
        if (e->key() == Qt::Key_Backspace) {
            // The filter sees backspace as code 8; nulling it drops the key entirely.
            QChar c(8);
            OnKeyPress(c);
            if (c.isNull()) return;
        } else {
            const QString passed = Filtered(OnKeyPress, text);
            // Nothing passed: the event is swallowed and the edit's text stays as it was.
            if (passed.isEmpty()) return;
            if (passed != text) {
                // Some characters dropped: a new event with the same key and modifiers but only
                // the passed text is handed on.
                QKeyEvent filtered(e->type(), e->key(), e->modifiers(), passed);
                QLineEdit::keyPressEvent(&filtered);
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(e);
}

void TEdit::inputMethodEvent(QInputMethodEvent* e) {
    // Dead keys and input methods deliver their result as committed text, not as key events.
    if (OnKeyPress && !e->commitString().isEmpty()) {
        // A commit that the filter leaves unchanged goes on as the original event.
        const QString passed = Filtered(OnKeyPress, e->commitString());
        if (passed != e->commitString()) {
            // The preedit text and its attributes are kept; only the commit is narrowed.
            QInputMethodEvent filtered(e->preeditString(), e->attributes());
            filtered.setCommitString(passed, e->replacementStart(), e->replacementLength());
            QLineEdit::inputMethodEvent(&filtered);
            return;
        }
    }
    QLineEdit::inputMethodEvent(e);
}

void TRadioButton::nextCheckState() {
    // Clicking a checked button does nothing; setChecked(false) from code still unchecks it.
    if (!isChecked()) setChecked(true);
}

void TEdit::contextMenuEvent(QContextMenuEvent* e) {
    if (BlockContextMenu) {
        // Accepting without showing a menu leaves no paste command reachable by right click.
        e->accept();
        return;
    }
    QLineEdit::contextMenuEvent(e);
}

TComboBox::TComboBox(QWidget* parent, int left, int top, int width, int height,
                     const QStringList& items)
    : QComboBox(parent) {
    setGeometry(left, top, width, height);
    addItems(items);
    // The box starts with no choice, so Text() is empty until one is made.
    setCurrentIndex(-1);
}

void TComboBox::SetItemIndex(int index) {
    // An index outside the list means no choice: SetItemIndex(5) with three items sets -1.
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

TMouseEvents::TMouseEvents(QWidget* watched) : QObject(watched) {
    // Parented to the watched widget, the filter is deleted with it.
    watched->installEventFilter(this);
}

bool TMouseEvents::eventFilter(QObject* watched, QEvent* e) {
    auto* w = qobject_cast<QWidget*>(watched);
    // A disabled widget emits neither signal.
    if (w && w->isEnabled()) {
        // The second press of a quick double click comes as a double-click event.
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
            emit MouseDown();
        else if (e->type() == QEvent::MouseButtonRelease)
            emit MouseUp();
    }
    // Returning false passes every event on, so the widget behaves as without the filter.
    return false;
}
