/*
 * Reads ventaro.env and turns it into the services' login settings. Read opens the file without
 * following a link or waiting on a FIFO. It accepts only a regular file owned by the effective
 * user, with no group or other access and at most kMaxBytes. Parse then walks the bytes through a
 * state machine and hands each finished assignment to Assign, which keeps only valid, UTF-8,
 * control-free VENTARO_ values and notes the rest in skipped. ReadEnvironmentFile runs both,
 * reports a refusal in the log and a box, logs what was read by name only, and fills the logins
 * from the kept values.
 */
#include "environment_file.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Far more than a few logins; a bigger file is no file of ours.
constexpr qint64 kMaxBytes = 64 * 1024;

// Names this program uses; a VENTARO_ name outside this list is still kept in values but logged as
// not used.
const char* const kKnown[] = {
    "VENTARO_MQTT_USER",        "VENTARO_MQTT_PASSWORD",    "VENTARO_PUBLISH_USER",
    "VENTARO_PUBLISH_PASSWORD", "VENTARO_SHELLY_USER",      "VENTARO_SHELLY_PASSWORD",
    "VENTARO_OUTPUTS_USER",     "VENTARO_OUTPUTS_PASSWORD", "VENTARO_WEB_PASSWORD",
};

// The newline is left out on purpose: in Parse it ends a line instead of counting as a blank.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The pattern is compiled once. Each byte becomes one Latin-1 character, so any non-ASCII byte in
// the name fails the match.
bool ValidName(const QByteArray& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

bool ValidUtf8(const QByteArray& bytes) {
    // Each value is checked on its own, with no decoder state carried from one call to the next.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs when the result is taken.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// One assignment as it ends: kept when its name is a VENTARO_ variable and its value UTF-8.
void Assign(const QByteArray& key, QByteArray value, int line, TVariables& values,
            QStringList& skipped) {
    // Blanks between the name and "=" were collected into the key; trimming drops them, so " USER
    // =x" names USER.
    const QByteArray name = key.trimmed();
    const QString where = QStringLiteral("line %1").arg(line);
    if (!ValidName(name)) {
        skipped << where + QStringLiteral(": no variable name before \"=\"");
        return;
    }
    // A valid name of another program, such as PATH, is reported by name only, never with its
    // value.
    if (!name.startsWith("VENTARO_")) {
        skipped << where + QStringLiteral(": %1 is no VENTARO_ variable")
                               .arg(QString::fromLatin1(name));
        return;
    }
    // A refused value also drops an earlier one of the name: the last was meant to count.
    if (!ValidUtf8(value)) {
        skipped << where + QStringLiteral(": the value of %1 is not UTF-8")
                               .arg(QString::fromLatin1(name));
        values.erase(name.toStdString());
        return;
    }
    // A line break or other control character is no part of a login: most likely a quote
    // left open swallowed the lines after it. Sent to a broker it would fail or mislead.
    if (std::any_of(value.cbegin(), value.cend(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        skipped << where + QStringLiteral(": the value of %1 holds a control character")
                               .arg(QString::fromLatin1(name));
        values.erase(name.toStdString());
        return;
    }
    // A later assignment of the same name overwrites an earlier one.
    values[name.toStdString()] = value.toStdString();
}
} // namespace

// The folder of the settings file, made absolute, holds ventaro.env.
QString TEnvironmentFile::PathFor(const QString& settingsPath) {
    return QFileInfo(settingsPath).absolutePath() + QStringLiteral("/ventaro.env");
}

void TEnvironmentFile::Parse(const QByteArray& text, TVariables& values, QStringList& skipped) {
    enum class S {
        PreKey,
        Key,
        PreValue,
        Value,
        ValueEscape,
        Single,
        Double,
        DoubleEscape,
        Comment,
        CommentEscape
    };
    S state = S::PreKey;
    QByteArray key, value;
    // Example: for "A=x y  " the value is "x y  " with valueBlanks 2, and finish keeps "x y". A
    // closing quote resets the count, so blanks inside quotes survive.
    qsizetype valueBlanks = 0; // unquoted blanks at the value's end, dropped at its end
    // line counts newlines seen so far. keyLine stays where the assignment began, because a quoted
    // or continued value can span lines and the message must name its first line.
    int line = 1, keyLine = 1;
    auto finish = [&] {
        value.chop(valueBlanks);
        Assign(key, value, keyLine, values, skipped);
        key.clear();
        value.clear();
        valueBlanks = 0;
    };
    // An editor's UTF-8 byte-order mark is no part of the first name.
    const QByteArrayView body =
        text.startsWith("\xEF\xBB\xBF") ? QByteArrayView(text).sliced(3) : QByteArrayView(text);
    for (const char c : body) {
        const bool newline = c == '\n';
        switch (state) {
        case S::PreKey:
            // A comment starts only at the beginning of a line, after blanks; a "#" inside a value
            // is kept.
            if (c == '#' || c == ';') {
                state = S::Comment;
            } else if (!newline && !IsBlank(c)) {
                state = S::Key;
                key = QByteArray(1, c);
                keyLine = line;
            }
            break;
        case S::Key:
            // A name running to the end of its line without "=" is reported and dropped.
            if (newline) {
                skipped << QStringLiteral("line %1: no \"=\"").arg(keyLine);
                key.clear();
                state = S::PreKey;
            } else if (c == '=') {
                state = S::PreValue;
            } else {
                key += c;
            }
            break;
        // After a closing quote the state comes back here, so pieces join: A='a'"b"c gives "abc".
        // Blanks between pieces are skipped.
        case S::PreValue:
            if (newline) {
                finish();
                state = S::PreKey;
            } else if (c == '\'') {
                state = S::Single;
            } else if (c == '"') {
                state = S::Double;
            } else if (c == '\\') {
                state = S::ValueEscape;
            } else if (!IsBlank(c)) {
                value += c;
                valueBlanks = 0;
                state = S::Value;
            }
            break;
        case S::Value:
            if (newline) {
                finish();
                state = S::PreKey;
            } else if (c == '\\') {
                state = S::ValueEscape;
            } else {
                value += c;
                valueBlanks = IsBlank(c) ? valueBlanks + 1 : 0;
            }
            break;
        // Any other escaped character is taken as it is, so "\#" gives "#".
        case S::ValueEscape:
            // A backslash at the end of a line continues the value on the next one.
            if (!newline) {
                value += c;
                valueBlanks = 0;
            }
            state = S::Value;
            break;
        // No escapes inside single quotes. A newline here becomes part of the value, and Assign
        // then refuses it as a control character.
        case S::Single:
            if (c == '\'') {
                valueBlanks = 0;
                state = S::PreValue;
            } else {
                value += c;
            }
            break;
        case S::Double:
            if (c == '"') {
                valueBlanks = 0;
                state = S::PreValue;
            } else if (c == '\\') {
                state = S::DoubleEscape;
            } else {
                value += c;
            }
            break;
        // Only these four characters lose the backslash: "a\$b" gives "a$b", while a backslash
        // before "t" keeps both bytes. A backslash before a newline drops both.
        case S::DoubleEscape:
            if (c == '"' || c == '\\' || c == '`' || c == '$') {
                value += c;
            } else if (!newline) {
                value += '\\';
                value += c;
            }
            state = S::Double;
            break;
        // A backslash before the newline carries the comment onto the next line, because
        // CommentEscape swallows that newline.
        case S::Comment:
            if (c == '\\')
                state = S::CommentEscape;
            else if (newline)
                state = S::PreKey;
            break;
        case S::CommentEscape:
            state = S::Comment;
            break;
        }
        // The count rises after the switch, so the newline's own byte still belongs to the line it
        // ends.
        if (newline) ++line;
    }
    // Text without a final newline: a value still open here, even inside an unclosed quote, is
    // finished as if its line had ended. Comments and PreKey need nothing.
    switch (state) {
    case S::Key:
        skipped << QStringLiteral("line %1: no \"=\"").arg(keyLine);
        break;
    case S::PreValue:
    case S::Value:
    case S::ValueEscape:
    case S::Single:
    case S::Double:
    case S::DoubleEscape:
        finish();
        break;
    default:
        break;
    }
}

// A file that does not exist gives state Missing with no values; that is not an error.
TEnvironmentFile TEnvironmentFile::Read(const QString& path) {
    TEnvironmentFile f;
    f.path = path;
    // f is returned by value after the three fields are set.
    auto refuse = [&f](TState state, const QString& why, const QString& whyGerman) {
        f.state = state;
        f.why = why;
        f.whyGerman = whyGerman;
        return f;
    };
    // O_NOFOLLOW: a link could point at any file; O_NONBLOCK: a FIFO must not hang the start.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return f;
        // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link.
        if (error == ELOOP)
            return refuse(TState::Refused, QStringLiteral("it is a symbolic link"),
                          QStringLiteral("die Datei ist ein symbolischer Link."));
        return refuse(TState::Unreadable, QString::fromLocal8Bit(std::strerror(error)), {});
    }
    struct stat st {};
    QByteArray text;
    QString why, whyGerman;
    TState state = TState::Read;
    // Every check runs on the opened descriptor, so it applies to the file that is actually read.
    if (::fstat(fd, &st) != 0) {
        state = TState::Unreadable;
        why = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        state = TState::Refused;
        why = QStringLiteral("it is not a regular file");
        whyGerman = QStringLiteral("die Datei ist keine gewöhnliche Datei.");
    } else if (st.st_uid != ::geteuid()) {
        state = TState::Refused;
        why = QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
        whyGerman = QStringLiteral("die Datei gehört einem anderen Benutzer.");
    } else if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        state = TState::Refused;
        // The permission bits appear as four octal digits, for example 0644.
        why = QStringLiteral("group or others may read or write it (mode %1); chmod 600 it")
                  .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        whyGerman = QStringLiteral("andere Benutzer dürfen die Datei lesen oder ändern.");
    } else if (st.st_size > kMaxBytes) {
        state = TState::Unreadable;
        why = QStringLiteral("larger than %1 bytes").arg(kMaxBytes);
    } else {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                state = TState::Unreadable;
                why = QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            if (n == 0) break;
            text.append(buffer, n);
            // The buffer can hold at most kMaxBytes plus one read of 4096 bytes before the read is
            // refused.
            if (text.size() > kMaxBytes) {
                state = TState::Unreadable;
                why = QStringLiteral("larger than %1 bytes").arg(kMaxBytes);
                break;
            }
        }
    }
    ::close(fd);
    // On any refusal the bytes read so far are discarded and values stay empty.
    if (state != TState::Read) return refuse(state, why, whyGerman);
    f.state = TState::Read;
    Parse(text, f.values, f.skipped);
    return f;
}

void ReadEnvironmentFile(TFormServices& s) {
    const TEnvironmentFile f =
        TEnvironmentFile::Read(TEnvironmentFile::PathFor(s.files->SettingsPath()));
    const QString where = OutsideText(f.path);
    auto log = [&s](TLogPriority priority, const QString& line) {
        if (s.log) s.log->Write(priority, line);
    };
    // The log gets the English reason, while the user sees a German box.
    if (f.state == TEnvironmentFile::TState::Refused ||
        f.state == TEnvironmentFile::TState::Unreadable) {
        log(TLogPriority::Error, QStringLiteral("%1 not read: %2; the MQTT logins come from the "
                                                "environment alone")
                                     .arg(where, OutsideText(f.why)));
        QString text;
        if (f.state == TEnvironmentFile::TState::Unreadable)
            text = QStringLiteral("ventaro.env kann nicht gelesen werden.\n%1").arg(f.path);
        else if (f.whyGerman.startsWith(QStringLiteral("andere")))
            text = QStringLiteral("ventaro.env wird nicht gelesen: %1\nAbhilfe: chmod 600 %2")
                       .arg(f.whyGerman, f.path);
        else
            text =
                QStringLiteral("ventaro.env wird nicht gelesen: %1\n%2").arg(f.whyGerman, f.path);
        // The box appears only when a dialog service exists, just as log writes only when a log
        // service exists.
        if (s.dialog)
            s.dialog->MessageDlgNearCursor(text, QStringLiteral("Ventaro"), TMsgDlgType::mtWarning,
                                           mbOK);
    } else if (f.state == TEnvironmentFile::TState::Read) {
        for (const QString& line : f.skipped)
            log(TLogPriority::Warning, QStringLiteral("%1 %2, left out").arg(where, line));
        QStringList set, overridden, unknown;
        for (const auto& [name, value] : f.values) {
            const QString n = QString::fromStdString(name);
            set << n;
            // Here the clash is only reported; the logins decide which value wins.
            if (qEnvironmentVariableIsSet(name.c_str())) overridden << n;
            if (std::none_of(std::begin(kKnown), std::end(kKnown),
                             [&name](const char* k) { return name == k; }))
                unknown << n;
        }
        QString line =
            QStringLiteral("%1 read: ").arg(where) +
            (set.isEmpty() ? QStringLiteral("no variable") : set.join(QStringLiteral(", ")));
        if (!overridden.isEmpty())
            line += QStringLiteral("; the environment's value wins for ") +
                    overridden.join(QStringLiteral(", "));
        if (!unknown.isEmpty())
            line +=
                QStringLiteral("; not used by this version: ") + unknown.join(QStringLiteral(", "));
        log(TLogPriority::Info, line);
    }
    // These run for every state: when the file was not read, f.values is empty and only the
    // environment is left.
    s.mqttLogin = TMqttLogin::FromEnvironment(f.values);
    s.publishLogin = TPublishLogin::FromEnvironment(f.values);
    s.outputLogins = TOutputLogins::FromEnvironment(f.values);
    // When no value is found, the web password is set to an empty string.
    s.webPassword = SecretVariable("VENTARO_WEB_PASSWORD", f.values).value_or(std::string());
}
