// The switching log as a CSV file: one line per event, flushed at once, one old file kept.
// Its cells are escaped and bounded like every log line, and none starts a spreadsheet formula.
#pragma once

#include <QString>
#include <cstdio>
#include <utility>

// One event of the log with the values it was decided on; empty fields stay empty.
struct TLogEvent {
    QString event; // "relay on", "status", "reading failed", ...
    int relay = 0; // 1 to 3, 0 for none
    QString reading, net, gross, threshold;
    QString text; // the English log line

    static TLogEvent Of(QString event, int relay = 0) {
        TLogEvent e;
        e.event = std::move(event);
        e.relay = relay;
        return e;
    }
};

class TCsvLog {
  public:
    static constexpr qint64 kRotateSize = 1024 * 1024;

    explicit TCsvLog(QString path, qint64 rotateSize = kRotateSize);
    ~TCsvLog();
    TCsvLog(const TCsvLog&) = delete;
    TCsvLog& operator=(const TCsvLog&) = delete;

    // Appends the event; false when it could not be written (Error() says why).
    bool Write(const TLogEvent& e);
    const QString& Path() const { return FPath; }
    const QString& Error() const { return FError; }
    // What went wrong on the way without losing the event (the old file could not be
    // replaced, so the file started afresh); given once, empty afterwards.
    QString TakeNote() { return std::exchange(FNote, QString()); }

    static QString Header();
    // A field quoted when it holds a comma, a quote or a line break.
    static QString Field(const QString& value);
    // A cell as written: a text that is no number and would start a formula gets a leading
    // "'", control characters are escaped, the whole takes at most maxBytes, quoted if needed.
    static QString Cell(const QString& value, qsizetype maxBytes);

  private:
    bool Open(bool afresh = false);
    void Close();
    bool Rotate();

    QString FPath;
    qint64 FRotateSize;
    std::FILE* FFile = nullptr;
    qint64 FSize = 0;
    QString FError;
    QString FNote;
    bool FRotateFailing = false; // reported once until a rotation succeeds
};
