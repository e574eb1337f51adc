// The settings file and the credential file. Both are replaced atomically, so a failed or
// interrupted save leaves the previous file as it was; failures are reported and the close
// goes on.
#include "host.h"

#include "atomic_file.h"
#include "convert.h"
#include "ini_file.h"
#include "log.h"
#include "scrambler.h"
#include "settings_keys.h"
#include "text_codec.h"
#include "texts.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <span>
#include <type_traits>

namespace {
QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// First field whose text holds a character the three-digit groups cannot carry for every
// draw, with those characters; empty when both fit.
std::pair<QString, QStringList> UncarriableField(const TController& f) {
    const std::pair<TInput, QString> fields[] = {
        {TInput::Name, TTextTable::German()[TText::FieldName]},
        {TInput::Password, TTextTable::German()[TText::FieldPassword]}};
    for (const auto& [input, caption] : fields)
        if (const QStringList chars = UncarriableCharacters(f.Settings().Text(input));
            !chars.isEmpty())
            return {caption, chars};
    return {};
}
} // namespace

TSettingValue SettingValue(const TController& f, const TSettingKey& k) {
    TSettingValue v;
    std::visit(
        [&](const auto& place) {
            using P = std::decay_t<decltype(place)>;
            if constexpr (std::is_same_v<P, TWindowEdge>)
                v.number = f.View().WindowEdge(place);
            else if constexpr (std::is_same_v<P, TInput>) {
                if (k.kind == TSettingKind::Text)
                    v.text = f.Settings().Text(place);
                else
                    v.number = f.Settings().Number(place);
            } else if constexpr (std::is_same_v<P, QString TController::*>)
                v.text = f.*place;
            else
                v.number = int(f.*place);
        },
        k.place);
    return v;
}

namespace {
void SetSettingValue(TController& f, const TSettingKey& k, const TSettingValue& v) {
    std::visit(
        [&](const auto& place) {
            using P = std::decay_t<decltype(place)>;
            if constexpr (std::is_same_v<P, TWindowEdge>) {
                f.View().SetWindowEdge(place, v.number);
            } else if constexpr (std::is_same_v<P, TInput>) {
                if (k.kind == TSettingKind::Text)
                    f.SetText(place, v.text);
                else if (k.kind == TSettingKind::Boolean)
                    f.SetChecked(place, v.number != 0);
                else
                    f.SetIndex(place, v.number);
            } else if constexpr (std::is_same_v<P, QString TController::*>) {
                f.*place = v.text;
            } else if constexpr (std::is_same_v<P, bool TController::*>) {
                f.*place = v.number != 0;
            } else {
                f.*place = v.number;
            }
        },
        k.place);
}

TSettingValue ReadSetting(const TIniFile& ini, const TSettingKey& k, const TSettingValue& def) {
    const QString section = QString::fromLatin1(k.section);
    const QString key = QString::fromLatin1(k.key);
    TSettingValue v;
    switch (k.kind) {
    case TSettingKind::Integer:
        v.number = ini.ReadInteger(section, key, def.number);
        break;
    case TSettingKind::Boolean:
        v.number = ini.ReadBool(section, key, def.number != 0) ? 1 : 0;
        break;
    case TSettingKind::Text:
        v.text = ini.ReadString(section, key, def.text);
        break;
    }
    return v;
}

// False when the value cannot be kept on one line.
bool WriteSetting(TIniFile& ini, const TSettingKey& k, const TSettingValue& v) {
    const QString section = QString::fromLatin1(k.section);
    const QString key = QString::fromLatin1(k.key);
    switch (k.kind) {
    case TSettingKind::Integer:
        ini.WriteInteger(section, key, v.number);
        return true;
    case TSettingKind::Boolean:
        ini.WriteBool(section, key, v.number != 0);
        return true;
    case TSettingKind::Text:
        break;
    }
    return ini.WriteString(section, key, v.text);
}
} // namespace

void ApplySettings(TController& f, const TIniFile& ini, std::span<const TSettingKey> keys) {
    for (const TSettingKey& k : keys) {
        TSettingValue def;
        if (k.def.present)
            def = SettingValue(f, k);
        else
            def = {k.def.number, QString::fromUtf8(k.def.text)};
        SetSettingValue(f, k, ReadSetting(ini, k, def));
    }
}

const TSettingKey* StoreSettings(const TController& f, TIniFile& ini,
                                 std::span<const TSettingKey> keys) {
    // Each key keeps its line, so a comment stays above the key it explains; repeats of a key
    // go, since only the first is read. A key the file lacks goes to the end of its section.
    QMap<QString, QStringList> ours;
    for (const TSettingKey& k : keys)
        ours[QString::fromLatin1(k.section)] << QString::fromLatin1(k.key);
    for (auto it = ours.cbegin(); it != ours.cend(); ++it)
        ini.DeleteRepeats(it.key(), it.value());
    QSet<QString> optional;
    for (const char* s : settings::kOptionalSections)
        optional << QString::fromLatin1(s);
    for (const TSettingKey& k : keys) {
        const QString section = QString::fromLatin1(k.section);
        const TSettingValue v = SettingValue(f, k);
        // An opt-in section holds what the user wrote and what the program set, not every
        // key of the table at its default.
        if (optional.contains(section) && !ini.ValueExists(section, QString::fromLatin1(k.key)) &&
            v.number == k.def.number && v.text == QString::fromUtf8(k.def.text))
            continue;
        if (!WriteSetting(ini, k, v)) return &k;
    }
    return nullptr;
}

void TControllerHost::LoadSettings() {
    const TIniFile ini(FController->Services().files->SettingsPath(),
                       FController->Services().files->SettingsSource());
    if (!ini.ReadError().isEmpty())
        Report(TTextTable::German()[TText::BoxSettingsUnread].arg(OutsideText(ini.ReadError())));
    // Each value reaches its control before the next is read: the handlers it sets off
    // (relay fields, combined relays, data source) rely on the values restored before it.
    ApplySettings(*FController, ini, settings::kKeys);
    FController->ReadProtectSettings();
}

void TControllerHost::SaveSettings() {
    FSettingsSaveFailed = true;
    // Read again, so that keys and sections written by others (the [Ports] section) survive.
    TIniFile ini(FController->Services().files->SettingsPath(),
                 FController->Services().files->SettingsSource());
    const QString file = Native(ini.FileName());
    if (!ini.ReadError().isEmpty()) {
        // Writing now would drop whatever the unreadable file holds beyond our keys.
        Report(TTextTable::German()[TText::BoxSettingsUnsaved].arg(OutsideText(ini.ReadError())));
        return;
    }
    // A text that cannot be kept on one line stops the save at its key; nothing is written.
    if (const TSettingKey* k = StoreSettings(*FController, ini, settings::kKeys)) {
        Report(TTextTable::German()[TText::BoxSettingsLineBreak].arg(file,
                                                                     QString::fromLatin1(k->key)));
        return;
    }

    QString error;
    if (!ini.UpdateFile(&error)) {
        Report(TTextTable::German()[TText::BoxSettingsUnsaved].arg(OutsideText(error)));
        return;
    }
    FSettingsSaveFailed = false;
}

void TControllerHost::LoadCredentials() {
    const QString path = FController->Services().files->CredentialSource();
    QByteArray bytes;
    QString error;
    switch (ReadRegularFile(path, bytes, &error)) {
    case TReadResult::Missing:
        return;
    case TReadResult::Failed:
        FLoginUnread = {FController->Settings().Text(TInput::Name),
                        FController->Settings().Text(TInput::Password)};
        Report(TTextTable::German()[TText::BoxLoginUnread].arg(OutsideText(error)));
        return;
    case TReadResult::Read:
        break;
    }
    // Our own files carry the byte-order mark; a file without it is in the 8-bit code page.
    const QStringList lines =
        SplitLines(HasUtf8Bom(bytes) ? QString::fromUtf8(bytes.mid(3)) : DecodeWindows1252(bytes));

    // A missing or damaged line leaves its field empty; the other line is still used.
    QStringList faults;
    const TInput fields[] = {TInput::Name, TInput::Password};
    for (int i = 0; i < 2; ++i) {
        QString text;
        if (i >= lines.size())
            faults << TTextTable::German()[TText::LoginLineMissing].arg(i + 1);
        else if (!TryUnscrambleText(lines[i], text))
            faults << TTextTable::German()[TText::LoginLineDamaged].arg(i + 1);
        else
            FController->SetText(fields[i], text);
    }
    if (!faults.isEmpty()) {
        FLoginUnread = {FController->Settings().Text(TInput::Name),
                        FController->Settings().Text(TInput::Password)};
        Report(TTextTable::German()[TText::BoxLoginIncomplete].arg(
            Native(path), faults.join(QStringLiteral(", "))));
    }
}

void TControllerHost::SaveCredentials() {
    if (!FController->LoginMod) return;
    const QString path = FController->Services().files->CredentialPath();
    // As with a save stopped by an error: after a failed settings save nothing more is written.
    if (FSettingsSaveFailed) return;
    // A file that could not be read in full is kept until the user types a new login: its
    // unread part would otherwise be written back empty.
    if (FLoginUnread && FLoginUnread->first == FController->Settings().Text(TInput::Name) &&
        FLoginUnread->second == FController->Settings().Text(TInput::Password))
        return;
    const auto [field, chars] = UncarriableField(*FController);
    if (!field.isEmpty()) {
        // Refused rather than stored as a login that would read back wrong; the old file stays.
        Report((chars.size() == 1 ? TTextTable::German()[TText::BoxLoginCharOne]
                                  : TTextTable::German()[TText::BoxLoginCharMany])
                   .arg(field, NameCharacters(chars), Native(path)));
        return;
    }
    auto message = [this](const QString& text) {
        FController->Services().dialog->MessageDlgNearCursor(text, QStringLiteral("Ventaro"),
                                                             TMsgDlgType::mtCustom, mbOK);
    };
    const QString content =
        ScrambleText(FController->Settings().Text(TInput::Name), 30, message) +
        QStringLiteral("\r\n") +
        ScrambleText(FController->Settings().Text(TInput::Password), 30, message) +
        QStringLiteral("\r\n");
    TAtomicWriteOptions options;
    options.mode = 0600; // readable by the owner only, also when the file existed before
    options.forceMode = true;
    QString error;
    if (!WriteFileAtomically(path, QByteArray("\xEF\xBB\xBF") + content.toUtf8(), options, &error))
        Report(TTextTable::German()[TText::BoxLoginUnsaved].arg(OutsideText(error)));
}
