// The two meter readings: the powerfox request of each cycle and the Tasmota messages.
#include "form1.h"

#include "powerfox_client.h"

namespace {
// Text after the first occurrence of the quoted key and the one character behind it (the
// colon), up to the first stop character, taken as it is. A missing key cuts as if the key
// stood at position 0 (from character key length + 2 on); a missing stop gives empty text.
QString CutAfterKey(const QString& text, const QString& quotedKey, QChar stop) {
    const qsizetype at = text.indexOf(quotedKey); // -1 when missing
    const qsizetype from = at + 1 + quotedKey.size();
    const QString rest = text.mid(from);
    const qsizetype end = rest.indexOf(stop);
    return end < 0 ? QString() : rest.left(end);
}
} // namespace

void TForm1::GetDataClick() {
    if (RBTasmota->isChecked()) return;
    LStatus->SetFontColor(clr::silver);
    LStatus->SetCaption(QStringLiteral("Daten werden abgeholt..."));
    ProcessMessages();

    Daten.clear();
    DataIO = true;
    QByteArray body;
    const QString url = TPowerfoxConfig::FromEnvironment().Url();
    if (FServices.http->Get(url, EName->Text(), EPasswort->Text(), body))
        Daten = CutAfterKey(QString::fromUtf8(body), QStringLiteral("\"Watt\""), u',');
    else
        DataIO = false;

    if (DataIO) {
        LStatus->SetFontColor(clr::silver);
        LStatus->SetCaption(QStringLiteral("Daten empfangen"));
    } else {
        LStatus->SetFontColor(clr::maroon);
        LStatus->SetCaption(
            QStringLiteral("Fehler beim Holen der Daten, Internetverbindung prüfen!"));
    }
}
