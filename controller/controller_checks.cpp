// Start checks of the relay settings before a run or simulation begins.
#include "controller.h"
#include "convert.h"
#include "texts.h"

#include <array>

namespace {
TController::TLoadFault Fault(const TWording& w, bool mark1, bool mark2) {
    return {w, w.In(TTextTable::German()), mark1, mark2};
}
} // namespace

std::vector<TController::TLoadFault> TController::LoadFaults(const QString& t1, const QString& t2) {
    std::vector<TLoadFault> faults;
    const QString zero = QStringLiteral("0");
    if (t1.isEmpty() || t1 == zero) faults.push_back(Fault({TText::CheckLoad1Zero}, true, false));
    if (t2.isEmpty() || t2 == zero) faults.push_back(Fault({TText::CheckLoad2Zero}, false, true));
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
            faults.push_back(Fault({TText::CheckLoadOrder}, !ok1 || ok2, !ok2));
    }
    return faults;
}

void TController::DoCheckClick() {
    // Every fault: record it, leave simulation, mark the field, show the settings tab, say it.
    auto fault = [this](const std::function<void()>& mark, const TWording& wording) {
        const QString message = wording.In(TTextTable::German());
        Abbruch = true;
        SetChecked(TInput::Simulation, false);
        if (mark) mark();
        FView->ShowPage(TPage::Settings);
        if (CheckReport)
            CheckReport(message, wording);
        else
            FServices.dialog->MessageDlgNearCursor(message, QStringLiteral("Ventaro"),
                                                   TMsgDlgType::mtError, mbOK);
    };
    for (const TLoadFault& f :
         LoadFaults(FSettings.Text(TInput::Load1), FSettings.Text(TInput::Load2)))
        fault(
            [&] {
                if (f.mark1) FDraw->LoadMarked(kRelay1);
                if (f.mark2) FDraw->LoadMarked(kRelay2);
            },
            f.wording);

    if (!FSettings.Checked(TInput::Use1) && !FSettings.Checked(TInput::Use2))
        fault({}, {TText::CheckNoRelay});

    for (int i = 0; i < 3; ++i)
        if (FSettings.InUse(i) && FRelays[i].onDevice && !FRelays[i].device)
            fault({}, {TText::CheckDeviceUnusable, QString::number(i + 1)});
    for (int i = 0; i < 3; ++i)
        if (FSettings.InUse(i) && FRelays[i].device &&
            FRelays[i].answer == TRelay::TAnswer::NoSwitch)
            fault({},
                  {TText::CheckNoSwitch, QString::number(i + 1), QString::number(DeviceSwitch(i))});
    // A relay on a device needs no line.
    for (int i = 0; i < 3; ++i)
        if (FSettings.InUse(i) && !FRelays[i].onDevice && FSettings.Line(i) == -1)
            fault([&] { FDraw->LineMarked(i); }, {TText::CheckNoLine, QString::number(i + 1)});

    std::array<bool, 3> doubled{false, false, false};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j && FSettings.InUse(i) && FSettings.InUse(j) && !FRelays[i].onDevice &&
                !FRelays[j].onDevice && FSettings.Line(i) != -1 &&
                FSettings.Line(i) == FSettings.Line(j))
                doubled[i] = true;
    if (doubled[0] || doubled[1] || doubled[2])
        fault(
            [&] {
                for (int i = 0; i < 3; ++i)
                    if (doubled[i]) FDraw->LineMarked(i);
            },
            {TText::CheckLinesDoubled});
}
