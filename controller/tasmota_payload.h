// What one Tasmota message gives as a reading: the text the evaluation converts, or none.
#pragma once

#include <QString>

struct TTasmotaReading {
    bool found = false;      // a reading: Daten is set from text
    QString text;            // the reading's text when found
    bool keyMissing = false; // no reading because the message does not name the key
    // With keyMissing: the first key of the message that differs from it only in case.
    QString caseVariant;
};

// Without json: the text after the quoted key up to the first "}" (a message without the
// quoted key gives none). With json: the payload must be one JSON document; the first member
// named key in document order, in any object, gives the reading when its value is a number,
// rounded to whole watts half away from zero.
TTasmotaReading ReadTasmotaPayload(const QString& payload, const QString& key, bool json);

// Text after the first occurrence of the quoted key and the one character behind it (the
// colon), up to the first stop character, taken as it is. A missing key cuts as if the key
// stood at position 0 (from character key length + 2 on); a missing stop gives empty text.
QString CutAfterKey(const QString& text, const QString& quotedKey, QChar stop);
