// Small file helpers and a view of the settings controls shared by the settings tests.
#pragma once

#include "fakes.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

#include "qstring_print.h"

// A file that cannot be opened reads as an empty array, so callers that must tell a missing file
// from an empty one check QFile::exists.
inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT macros leave only this helper on failure, not the calling test; Truncate keeps no
// bytes of an older, longer file.
inline void WriteRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The 07777 mask drops the file-type bits, so a private regular file compares equal to 0600u; if
// stat fails, the zeroed struct yields 0.
inline mode_t ModeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

inline QString Onoff(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// Every setting the file restores, with the enabled states and captions that follow from
// them, as "name=value" lines so a mismatch names the control.
inline QStringList SettingsView(const TForm1& f) {
    QStringList v;
    // Each combo line carries index, text and enabled flag, so a box at index 1 showing 100 and
    // enabled reads "Res1=1:100:1".
    auto combo = [&](const char* n, const TComboBox* c) {
        v << QStringLiteral("%1=%2:%3:%4")
                 .arg(n)
                 .arg(c->ItemIndex())
                 .arg(c->Text(), Onoff(c->isEnabled()));
    };
    auto check = [&](const char* n, const QAbstractButton* c) {
        v << QStringLiteral("%1=%2:%3").arg(n, Onoff(c->isChecked()), Onoff(c->isEnabled()));
    };
    auto edit = [&](const char* n, const TEdit* e) {
        v << QStringLiteral("%1=%2:%3").arg(n, e->Text(), Onoff(e->isEnabled()));
    };
    auto label = [&](const char* n, const TLabel* l) {
        // Labels carry caption and colour name instead of an enabled flag, so a caption turned red
        // by a start check shows as a changed line.
        v << QStringLiteral("%1=%2:%3").arg(n, l->Caption(), l->FontColor().name());
    };
    combo("CBSec", f.CBSec);
    combo("CBCOMPort", f.CBCOMPort);
    check("CBReverse", f.CBReverse);
    check("Relais1", f.Relais1);
    combo("COMPin1", f.COMPin1);
    edit("Last1", f.Last1);
    combo("Res1", f.Res1);
    check("Relais2", f.Relais2);
    combo("COMPin2", f.COMPin2);
    edit("Last2", f.Last2);
    combo("Res2", f.Res2);
    check("Relais1u2", f.Relais1u2);
    label("Last1u2", f.Last1u2);
    label("Res1u2", f.Res1u2);
    check("Relais3", f.Relais3);
    combo("COMPin3", f.COMPin3);
    combo("Nachlauf", f.Nachlauf);
    check("RBTasmota", f.RBTasmota);
    check("RBPowerfox", f.RBPowerfox);
    edit("EBroker", f.EBroker);
    edit("EPort", f.EPort);
    edit("ETopic", f.ETopic);
    edit("EName", f.EName);
    edit("EPasswort", f.EPasswort);
    // Entries keep a fixed order, so two views compare line by line and the first mismatch names
    // its control.
    for (const auto& [n, l] : {std::pair{"LName", f.LName},
                               {"LPasswort", f.LPasswort},
                               {"LSec1", f.LSec1},
                               {"LSec2", f.LSec2},
                               {"LBroker", f.LBroker},
                               {"LPort", f.LPort},
                               {"LTopic", f.LTopic},
                               {"Label3", f.Label3}})
        label(n, l);
    return v;
}
