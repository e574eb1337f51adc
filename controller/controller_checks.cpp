// Start checks of the relay settings before a run or simulation begins.
#include "controller.h"
#include "convert.h"

#include <array>

void TController::DoCheckClick() {
    // Every fault: record it, leave simulation, mark the field, show the settings tab, say it.
    auto fault = [this](const std::function<void()>& mark, const QString& message) {
        Abbruch = true;
        CBSim->setChecked(false);
        if (mark) mark();
        FView->ShowPage(TPage::Settings);
        if (CheckReport)
            CheckReport(message);
        else
            FServices.dialog->MessageDlgNearCursor(message, QStringLiteral("Ventaro"),
                                                   TMsgDlgType::mtError, mbOK);
    };
    auto markLast1 = [this] { Last1->SetColor(colour::paleRed); };
    auto markLast2 = [this] { Last2->SetColor(colour::paleRed); };

    const QString t1 = Last1->Text();
    const QString t2 = Last2->Text();
    const QString zero = QStringLiteral("0");

    if (t1.isEmpty() || t1 == zero)
        fault(markLast1, QStringLiteral("Wert \"Last\" von Relais 1 kann nicht null sein!"));
    if (t2.isEmpty() || t2 == zero)
        fault(markLast2, QStringLiteral("Wert \"Last\" von Relais 2 kann nicht null sein!"));

    if (!t1.isEmpty() && !t2.isEmpty()) {
        // A load that is no 32-bit whole number (too many digits, or text from an edited
        // settings file) cannot be compared or switched: it fails this check, marked where
        // it stands, instead of ending the checks half way with a conversion error.
        int v1 = 0;
        int v2 = 0;
        bool ok1 = true;
        bool ok2 = true;
        try {
            v1 = StrToInt(t1);
        } catch (const EConvertError&) {
            ok1 = false;
        }
        try {
            v2 = StrToInt(t2);
        } catch (const EConvertError&) {
            ok2 = false;
        }
        if (!ok1 || !ok2 || v1 > v2)
            fault(
                [&] {
                    if (!ok1 || ok2) markLast1();
                    if (!ok2) markLast2();
                },
                QStringLiteral(
                    "Wert \"Last\" von Relais 1 muss kleiner seine als Wert von Relais 2!"));
    }

    if (!Relais1->isChecked() && !Relais2->isChecked())
        fault({}, QStringLiteral("Bitte mindestens ein Relais aktivieren!"));

    const std::array<TCheckState*, 3> relais{Relais1, Relais2, Relais3};
    const std::array<TComboState*, 3> pins{COMPin1, COMPin2, COMPin3};
    const std::array<TLabelState*, 3> captions{LCOMPin1, LCOMPin2, LCOMPin3};
    for (int i = 0; i < 3; ++i)
        if (relais[i]->isChecked() && FRelays[i].onDevice && !FRelays[i].device)
            fault({}, QStringLiteral("Relais %1: Gerät in [Outputs] nicht verwendbar, siehe "
                                     "Protokoll!")
                          .arg(i + 1));
    // A relay on a device needs no line.
    for (int i = 0; i < 3; ++i)
        if (relais[i]->isChecked() && !FRelays[i].onDevice && pins[i]->ItemIndex() == -1)
            fault([&] { captions[i]->SetFontColor(colour::lightRed); },
                  QStringLiteral("Bitte COM-Port Ausgang für Relais %1 definieren!").arg(i + 1));

    std::array<bool, 3> doubled{false, false, false};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j && relais[i]->isChecked() && relais[j]->isChecked() &&
                !FRelays[i].onDevice && !FRelays[j].onDevice && pins[i]->ItemIndex() != -1 &&
                pins[i]->ItemIndex() == pins[j]->ItemIndex())
                doubled[i] = true;
    if (doubled[0] || doubled[1] || doubled[2])
        fault(
            [&] {
                for (int i = 0; i < 3; ++i)
                    if (doubled[i]) captions[i]->SetFontColor(colour::lightRed);
            },
            QStringLiteral("COM-Port Ausgangspins doppelt belegt!"));
}
