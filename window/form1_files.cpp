// The settings file and the credential file. Both are replaced atomically, so a failed or
// interrupted save leaves the previous file as it was; failures are reported and the close
// goes on.
#include "form1.h"

#include "atomic_file.h"
#include "ini_file.h"
#include "scrambler.h"
#include "text_codec.h"

#include <QDir>
#include <QFile>

namespace {
const QString kWindow = QStringLiteral("Window");
const QString kSettings = QStringLiteral("Settings");

void Report(const TForm1& form, const QString& text) {
    form.Services().dialog->MessageDlgNearCursor(text, QStringLiteral("Ventaro"),
                                                 TMsgDlgType::mtError, mbOK);
}

QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// First field whose text holds a character the three-digit groups cannot carry for every
// draw; empty when both fit.
QString UncarriableField(const TForm1& f) {
    const std::pair<const TEdit*, QString> fields[] = {{f.EName, QStringLiteral("Anmeldename")},
                                                       {f.EPasswort, QStringLiteral("Passwort")}};
    for (const auto& [edit, caption] : fields)
        for (const QChar c : edit->Text())
            if (c.unicode() > scrambler::kMaxSafeCode) return caption;
    return {};
}
} // namespace

void TForm1::LoadSettings() {
    const TIniFile ini(FServices.files->SettingsPath());
    if (!ini.ReadError().isEmpty())
        Report(*this, QStringLiteral("Die Einstellungen konnten nicht gelesen werden:\n%1: %2")
                          .arg(Native(ini.FileName()), ini.ReadError()));

    // Each value reaches its control before the next is read: the handlers it sets off
    // (relay fields, combined relays, data source) rely on the values restored before it.
    move(x(), ini.ReadInteger(kWindow, QStringLiteral("Top"), y()));
    move(ini.ReadInteger(kWindow, QStringLiteral("Left"), x()), y());
    CBSec->SetItemIndex(ini.ReadInteger(kSettings, QStringLiteral("Interval"), 1));
    CBCOMPort->SetItemIndex(ini.ReadInteger(kSettings, QStringLiteral("Port"), 0));
    CBReverse->setChecked(ini.ReadBool(kSettings, QStringLiteral("Reverse"), false));
    Relais1->setChecked(ini.ReadBool(kSettings, QStringLiteral("Relais1"), false));
    COMPin1->SetItemIndex(ini.ReadInteger(kSettings, QStringLiteral("COMPin1"), -1));
    Last1->SetText(ini.ReadString(kSettings, QStringLiteral("Last1"), QStringLiteral("1000")));
    Res1->SetItemIndex(ini.ReadInteger(kSettings, QStringLiteral("Res1"), 7));
    Relais2->setChecked(ini.ReadBool(kSettings, QStringLiteral("Relais2"), false));
    COMPin2->SetItemIndex(ini.ReadInteger(kSettings, QStringLiteral("COMPin2"), -1));
    Last2->SetText(ini.ReadString(kSettings, QStringLiteral("Last2"), QStringLiteral("2000")));
    Res2->SetItemIndex(ini.ReadInteger(kSettings, QStringLiteral("Res2"), 7));
    Relais1u2->setChecked(ini.ReadBool(kSettings, QStringLiteral("Relais1u2"), false));
    Relais3->setChecked(ini.ReadBool(kSettings, QStringLiteral("Relais3"), false));
    COMPin3->SetItemIndex(ini.ReadInteger(kSettings, QStringLiteral("COMPin3"), -1));
    Nachlauf->SetItemIndex(ini.ReadInteger(kSettings, QStringLiteral("TimeOut"), 0));
    RBTasmota->setChecked(ini.ReadBool(kSettings, QStringLiteral("Tasmota"), false));
    RBPowerfox->setChecked(ini.ReadBool(kSettings, QStringLiteral("Powerfox"), true));
    EBroker->SetText(ini.ReadString(kSettings, QStringLiteral("Broker"), QString()));
    EPort->SetText(ini.ReadString(kSettings, QStringLiteral("MQTTPort"), QStringLiteral("1883")));
    ETopic->SetText(ini.ReadString(kSettings, QStringLiteral("Topic"), QString()));
}

void TForm1::SaveSettings() {
    FSettingsSaveFailed = true;
    // Read again, so that keys and sections written by others (the [Ports] section) survive.
    TIniFile ini(FServices.files->SettingsPath());
    const QString file = Native(ini.FileName());
    if (!ini.ReadError().isEmpty()) {
        // Writing now would drop whatever the unreadable file holds beyond our keys.
        Report(*this, QStringLiteral("Die Einstellungen konnten nicht gespeichert werden:\n"
                                     "%1: %2")
                          .arg(file, ini.ReadError()));
        return;
    }

    // Our keys go to the end of their sections in the order of the table, whatever order a
    // hand-edited file had; other keys keep their places.
    for (const QString& key : {QStringLiteral("Top"), QStringLiteral("Left")})
        ini.DeleteKey(kWindow, key);
    for (const char* key :
         {"Interval", "Port",    "Reverse",  "Relais1", "COMPin1",   "Last1",   "Res1",
          "Relais2",  "COMPin2", "Last2",    "Res2",    "Relais1u2", "Relais3", "COMPin3",
          "TimeOut",  "Tasmota", "Powerfox", "Broker",  "MQTTPort",  "Topic"})
        ini.DeleteKey(kSettings, QString::fromLatin1(key));

    ini.WriteInteger(kWindow, QStringLiteral("Top"), y());
    ini.WriteInteger(kWindow, QStringLiteral("Left"), x());
    ini.WriteInteger(kSettings, QStringLiteral("Interval"), CBSec->ItemIndex());
    ini.WriteInteger(kSettings, QStringLiteral("Port"), CBCOMPort->ItemIndex());
    ini.WriteBool(kSettings, QStringLiteral("Reverse"), CBReverse->isChecked());
    ini.WriteBool(kSettings, QStringLiteral("Relais1"), Relais1->isChecked());
    ini.WriteInteger(kSettings, QStringLiteral("COMPin1"), COMPin1->ItemIndex());
    // A text that cannot be kept on one line stops the save at its key; nothing is written.
    auto writeText = [&](const QString& key, const TEdit* edit) {
        if (ini.WriteString(kSettings, key, edit->Text())) return true;
        Report(*this, QStringLiteral("Die Einstellungen konnten nicht gespeichert werden:\n"
                                     "%1: Der Wert von %2 enthält einen Zeilenumbruch.")
                          .arg(file, key));
        return false;
    };
    if (!writeText(QStringLiteral("Last1"), Last1)) return;
    ini.WriteInteger(kSettings, QStringLiteral("Res1"), Res1->ItemIndex());
    ini.WriteBool(kSettings, QStringLiteral("Relais2"), Relais2->isChecked());
    ini.WriteInteger(kSettings, QStringLiteral("COMPin2"), COMPin2->ItemIndex());
    if (!writeText(QStringLiteral("Last2"), Last2)) return;
    ini.WriteInteger(kSettings, QStringLiteral("Res2"), Res2->ItemIndex());
    ini.WriteBool(kSettings, QStringLiteral("Relais1u2"), Relais1u2->isChecked());
    ini.WriteBool(kSettings, QStringLiteral("Relais3"), Relais3->isChecked());
    ini.WriteInteger(kSettings, QStringLiteral("COMPin3"), COMPin3->ItemIndex());
    ini.WriteInteger(kSettings, QStringLiteral("TimeOut"), Nachlauf->ItemIndex());
    ini.WriteBool(kSettings, QStringLiteral("Tasmota"), RBTasmota->isChecked());
    ini.WriteBool(kSettings, QStringLiteral("Powerfox"), RBPowerfox->isChecked());
    if (!writeText(QStringLiteral("Broker"), EBroker) ||
        !writeText(QStringLiteral("MQTTPort"), EPort) ||
        !writeText(QStringLiteral("Topic"), ETopic))
        return;

    QString error;
    if (!ini.UpdateFile(&error)) {
        Report(
            *this,
            QStringLiteral("Die Einstellungen konnten nicht gespeichert werden:\n%1").arg(error));
        return;
    }
    FSettingsSaveFailed = false;
}

void TForm1::LoadCredentials() {
    const QString path = FServices.files->CredentialPath();
    QFile f(path);
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
        Report(*this, QStringLiteral("Die Anmeldedaten konnten nicht gelesen werden:\n%1: %2")
                          .arg(Native(path), f.errorString()));
        return;
    }
    const QByteArray bytes = f.readAll();
    f.close();
    // Our own files carry the byte-order mark; a file without it is in the 8-bit code page.
    const QStringList lines =
        SplitLines(HasUtf8Bom(bytes) ? QString::fromUtf8(bytes.mid(3)) : DecodeWindows1252(bytes));

    // A missing or damaged line leaves its field empty; the other line is still used.
    QStringList faults;
    TEdit* const fields[] = {EName, EPasswort};
    for (int i = 0; i < 2; ++i) {
        QString text;
        if (i >= lines.size())
            faults << QStringLiteral("Zeile %1 fehlt").arg(i + 1);
        else if (!TryUnscrambleText(lines[i], text))
            faults << QStringLiteral("Zeile %1 ist beschädigt").arg(i + 1);
        else
            fields[i]->SetText(text);
    }
    if (!faults.isEmpty())
        Report(*this, QStringLiteral("Die Anmeldedaten in %1 sind unvollständig (%2).")
                          .arg(Native(path), faults.join(QStringLiteral(", "))));
}

void TForm1::SaveCredentials() {
    if (!LoginMod) return;
    const QString path = FServices.files->CredentialPath();
    // As with a save stopped by an error: after a failed settings save nothing more is written.
    if (FSettingsSaveFailed) return;
    const QString field = UncarriableField(*this);
    if (!field.isEmpty()) {
        // Refused rather than stored as a login that would read back wrong; the old file stays.
        Report(*this, QStringLiteral("Die Anmeldedaten wurden nicht gespeichert: Das Feld "
                                     "„%1“ enthält Zeichen, die in %2 nicht abgelegt werden "
                                     "können.")
                          .arg(field, Native(path)));
        return;
    }
    auto message = [this](const QString& text) {
        FServices.dialog->MessageDlgNearCursor(text, QStringLiteral("Ventaro"),
                                               TMsgDlgType::mtCustom, mbOK);
    };
    const QString content = ScrambleText(EName->Text(), 30, message) + QStringLiteral("\r\n") +
                            ScrambleText(EPasswort->Text(), 30, message) + QStringLiteral("\r\n");
    TAtomicWriteOptions options;
    options.mode = 0600; // readable by the owner only, also when the file existed before
    options.forceMode = true;
    QString error;
    if (!WriteFileAtomically(path, QByteArray("\xEF\xBB\xBF") + content.toUtf8(), options, &error))
        Report(*this,
               QStringLiteral("Die Anmeldedaten konnten nicht gespeichert werden:\n%1").arg(error));
}
