// The program's log and its service manager: seams the window reports to. Both are optional;
// without them nothing is written and nothing is sent.
#pragma once

#include <QString>
#include <cstdio>

// What a line may hold: text from outside (a reading, a broker's answer, a device's reply, a
// file name, a system error) is cut where it is inserted, and every output escapes control
// characters and bounds its whole line, so that no payload can end a line or a journal record.
inline constexpr qsizetype kOutsideTextLength = 120; // characters, escapes included
inline constexpr qsizetype kLogLineBytes = 400;      // UTF-8 bytes of a line's text

// An outside text as it goes into a line: control characters escaped, cut at
// kOutsideTextLength characters with "…".
QString OutsideText(const QString& text);
// Control characters escaped (C0 and DEL as \xNN, C1 as \u00NN), cut with "…" so that the
// result takes at most maxBytes of UTF-8. With quotesDoubled a '"' counts twice, as a quoted
// CSV cell writes it.
QString BoundedLine(const QString& text, qsizetype maxBytes = kLogLineBytes,
                    bool quotesDoubled = false);

// The syslog levels the journal understands.
enum class TLogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

class ILog {
  public:
    virtual ~ILog() = default;
    // One event as one English line. Never given a password.
    virtual void Write(TLogPriority priority, const QString& line) = 0;
};

// What a service manager is told about the program's state.
class IServiceManager {
  public:
    virtual ~IServiceManager() = default;
    virtual void Ready() = 0;                       // automatic operation runs
    virtual void Status(const QString& status) = 0; // the status line
    virtual void Watchdog() = 0;                    // one cycle went round
    virtual void Stopping() = 0;                    // the program is on its way out
};

// Lines to a stream, one write each: behind the journal with its priority prefix ("<6>") and
// no time of its own, elsewhere behind an ISO 8601 local time.
class TStreamLog final : public ILog {
  public:
    TStreamLog(std::FILE* stream, bool journal) : FStream(stream), FJournal(journal) {}
    // Standard error; journal format when JOURNAL_STREAM names that very stream.
    static TStreamLog StandardError();
    // True when $JOURNAL_STREAM ("device:inode") is the file behind fd.
    static bool IsJournalStream(int fd);

    void Write(TLogPriority priority, const QString& line) override;
    // The line as written, without its end of line: white space (the line breaks of message
    // texts) simplified, then escaped and bounded.
    QString Format(TLogPriority priority, const QString& line) const;

  private:
    std::FILE* FStream;
    bool FJournal;
};
