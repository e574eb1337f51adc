// GetDataClick in the controller with a fake HTTP client: the cut of "Watt", the status line,
// the failure path and when no request is made.
#include "controller_fixture.h"

#include <gtest/gtest.h>
#include <optional>

namespace {
// The status texts the tests expect: fetching before the request, received after a success, and a
// failure message that blames the internet connection.
const QString kFetching = QStringLiteral("Daten werden abgeholt...");
const QString kReceived = QStringLiteral("Daten empfangen");
const QString kFailed = QStringLiteral("Fehler beim Holen der Daten, Internetverbindung prüfen!");

// One cut case: name becomes the test name, body is the raw HTTP answer, and daten is the expected
// Daten after the click.
struct CutCase {
    const char* name;
    const char* body; // UTF-8
    const char* daten;
};
// Makes gtest print a case by its name instead of dumping its bytes.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerfoxCut : public ::testing::TestWithParam<CutCase> {};

// Daten starts as "stale", so an empty expected result shows it was really overwritten. Every
// case, even an empty one, counts as received: DataIO is true and the status is silver.
TEST_P(PowerfoxCut, TakesTheTextAfterTheKeyUpToTheFirstComma) {
    TCoreFixture fx;
    fx.http->body = QByteArray(GetParam().body);
    fx.f().Daten = QStringLiteral("stale");
    fx.f().GetDataClick();
    EXPECT_EQ(fx.f().Daten, QString::fromUtf8(GetParam().daten));
    EXPECT_TRUE(fx.f().DataIO);
    EXPECT_EQ(P(fx.f()).LStatus->Caption(), kReceived);
    EXPECT_EQ(P(fx.f()).LStatus->FontColor(), colour::silver);
}

// The cases show the cut: it takes the text after the quoted "Watt": up to the next comma,
// unchanged, with blanks, decimals and quotes kept. Only the first quoted key counts. Without a
// comma after the key the result is empty, and without any key the cut starts at the seventh
// character.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerfoxCut,
    ::testing::Values(
        CutCase{"ServiceAnswer",
                R"({"Outdated":false,"Watt":-512,"Timestamp":1703069331,"A_Plus":1111.111,)"
                R"("A_Minus":111.111})",
                "-512"},
        CutCase{"Import", R"({"Watt":1830,"A_Plus":1.0})", "1830"},
        CutCase{"BlankAfterColonKept", R"({"Watt": 512,"x":1})", " 512"},
        CutCase{"DecimalsUnchanged", R"({"Watt":512.5,"x":1})", "512.5"},
        CutCase{"FirstOccurrenceCounts", R"({"Watt":1,"Watt":2,})", "1"},
        CutCase{"UnquotedKeyIgnored", R"({Watt:5,"Watt":-7,})", "-7"},
        CutCase{"NonAsciiBeforeTheKey", "{\"Zähler\":\"é\",\"Watt\":-7,}", "-7"},
        CutCase{"NonAsciiValueUnchanged", "{\"Watt\":\"Ü1\",\"x\":1}", "\"Ü1\""},
        // no comma after the key anywhere: an empty reading that still counts as received
        CutCase{"NoCommaAfterTheKey", R"({"Timestamp":1703069331,"Watt":-512})", ""},
        CutCase{"KeyAtTheEnd", R"({"Watt")", ""},
        // no key: the cut starts at the body's 7th character
        CutCase{"NoKeyStartsAtSeventhCharacter", R"({"Leistung":1830,"x":1})", "tung\":1830"},
        CutCase{"NoKeyShortBody", "{}", ""}, CutCase{"EmptyBody", "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A failed request clears the old reading and DataIO, and shows the failure text in maroon. The
// next success restores both the reading and the silver colour.
TEST(PowerfoxReading, AFailedRequestEmptiesTheReadingAndSaysSoInMaroon) {
    TCoreFixture fx;
    fx.f().Daten = QStringLiteral("-850");
    fx.f().DataIO = true;
    fx.http->ok = false;
    fx.f().GetDataClick();
    EXPECT_EQ(fx.f().Daten, QString());
    EXPECT_FALSE(fx.f().DataIO);
    EXPECT_EQ(P(fx.f()).LStatus->Caption(), kFailed);
    EXPECT_EQ(P(fx.f()).LStatus->FontColor(), colour::maroon);

    fx.http->ok = true; // the next request succeeds again
    fx.http->body = R"({"Watt":-850,"x":0})";
    fx.f().GetDataClick();
    EXPECT_EQ(fx.f().Daten, QStringLiteral("-850"));
    EXPECT_TRUE(fx.f().DataIO);
    EXPECT_EQ(P(fx.f()).LStatus->FontColor(), colour::silver);
}

// With Tasmota chosen, GetDataClick returns before doing anything: no request, no event
// processing, and the reading, DataIO and status caption stay as they were.
TEST(PowerfoxReading, WithTasmotaChosenNothingHappens) {
    TCoreFixture fx;
    P(fx.f()).RBTasmota->setChecked(true);
    ASSERT_FALSE(P(fx.f()).RBPowerfox->isChecked());
    fx.f().Daten = QStringLiteral("-734");
    fx.f().DataIO = true;
    P(fx.f()).LStatus->SetCaption(QStringLiteral("Client-ID: CID50123"));
    bool ranEvents = false;
    // The hook records whether GetDataClick let pending events run.
    fx.onProcessEvents = [&] { ranEvents = true; };
    fx.f().GetDataClick();
    EXPECT_TRUE(fx.http->urls.empty());
    EXPECT_FALSE(ranEvents);
    EXPECT_EQ(fx.f().Daten, QStringLiteral("-734"));
    EXPECT_TRUE(fx.f().DataIO);
    EXPECT_EQ(P(fx.f()).LStatus->Caption(), QStringLiteral("Client-ID: CID50123"));
}

// Only a checked Tasmota button blocks the request; with neither source chosen, powerfox is still
// asked once.
TEST(PowerfoxReading, WithNeitherSourceChosenTheRequestIsMade) {
    TCoreFixture fx;
    P(fx.f()).RBPowerfox->setChecked(false);
    P(fx.f()).RBTasmota->setChecked(false);
    fx.http->body = R"({"Watt":42,"x":0})";
    fx.f().GetDataClick();
    EXPECT_EQ(fx.http->urls.size(), 1u);
    EXPECT_EQ(fx.f().Daten, QStringLiteral("42"));
}

// The start values 99 and Window must be overwritten by the hook. They prove that the status
// showed fetching in silver, and was repainted, before the first request was made and while it
// ran.
TEST(PowerfoxReading, TheStatusIsRepaintedBeforeTheRequest) {
    auto http = std::make_shared<TRecordingHttp>();
    http->body = R"({"Watt":1,"x":0})";
    TFormServices s;
    s.http = http;
    TCoreFixture fx(true, nullptr, s);
    P(fx.f()).LStatus->SetFontColor(colour::maroon);
    QString captionThen;
    TColor colourThen = TColor::Window;
    size_t requestsThen = 99;
    fx.onProcessEvents = [&] {
        captionThen = P(fx.f()).LStatus->Caption();
        colourThen = P(fx.f()).LStatus->FontColor();
        requestsThen = http->calls.size();
    };
    QString captionDuring;
    http->during = [&] { captionDuring = P(fx.f()).LStatus->Caption(); };
    fx.f().GetDataClick();
    EXPECT_EQ(captionThen, kFetching);
    EXPECT_EQ(colourThen, colour::silver);
    EXPECT_EQ(requestsThen, 0u);
    EXPECT_EQ(captionDuring, kFetching);
    EXPECT_EQ(P(fx.f()).LStatus->Caption(), kReceived);
}

// The user name and password are read from the fields for each request, not kept from the first.
// The first call also shows the default address.
TEST(PowerfoxReading, TheLoginIsReadAnewForEveryRequest) {
    auto http = std::make_shared<TRecordingHttp>();
    http->body = R"({"Watt":1,"x":0})";
    TFormServices s;
    s.http = http;
    TCoreFixture fx(true, nullptr, s);
    P(fx.f()).EName->SetText(QStringLiteral("anna"));
    P(fx.f()).EPasswort->SetText(QStringLiteral("eins"));
    fx.f().GetDataClick();
    P(fx.f()).EName->SetText(QStringLiteral("bert"));
    P(fx.f()).EPasswort->SetText(QStringLiteral("zwei"));
    fx.f().GetDataClick();
    ASSERT_EQ(http->calls.size(), 2u);
    EXPECT_EQ(http->calls[0].user, QStringLiteral("anna"));
    EXPECT_EQ(http->calls[0].password, QStringLiteral("eins"));
    EXPECT_EQ(http->calls[1].user, QStringLiteral("bert"));
    EXPECT_EQ(http->calls[1].password, QStringLiteral("zwei"));
    EXPECT_EQ(http->calls[0].url,
              QStringLiteral("https://backend.powerfox.energy/api/2.0/my/main/current"));
}

// An address in the services replaces the default powerfox address.
TEST(PowerfoxReading, TheRequestGoesToTheAddressOfTheServices) {
    auto http = std::make_shared<TFakeHttp>();
    http->body = R"({"Watt":1,"x":0})";
    TFormServices s;
    s.powerfoxUrl = QStringLiteral("https://127.0.0.1:8443/api/2.0/my/main/current");
    s.http = http;
    TCoreFixture fx(true, nullptr, s);
    fx.f().GetDataClick();
    ASSERT_EQ(http->urls.size(), 1u);
    EXPECT_EQ(http->urls[0], QStringLiteral("https://127.0.0.1:8443/api/2.0/my/main/current"));
}
// The status keeps blaming the connection; the log says once per cause what really failed,
// and the surplus tooltip names the last failure until a request succeeds.
TEST(PowerfoxReading, TheCauseOfAFailureGoesToTheLogOnceAndToTheSurplusTooltip) {
    using K = THttpFailure::TKind;
    // Three failure causes: a refused login (401), a server error (500), and a certificate error
    // whose library text ends in a newline to test escaping.
    const THttpFailure login{K::Login, 401, {}};
    const THttpFailure serverError{K::Status, 500, {}};
    const THttpFailure certificate{K::Certificate, 0,
                                   QStringLiteral("SSL certificate problem: self-signed\n")};
    struct TStep {
        std::optional<THttpFailure> failure; // none: the request succeeds
        const char* logged;                  // the new log line, empty: none
        const char* tip;                     // in the tooltip, empty: no failure named
    };
    // A cause is logged only when it differs from the previous failure. A success resets this, so
    // the same login failure is logged again afterwards. The tooltip names the cause on every
    // failure; the second login row's tip is a part of the first row's tip.
    const TStep steps[] = {
        {login, "powerfox request failed: login refused (HTTP 401), check user name and password",
         "Anmeldung abgelehnt (HTTP 401) – Anmeldename und Passwort prüfen"},
        {login, "", "Anmeldung abgelehnt (HTTP 401)"},
        {serverError, "powerfox request failed: the server answered HTTP 500",
         "Server antwortet mit HTTP 500"},
        // the library's words are outside text: escaped in the log
        {certificate,
         "powerfox request failed: the server's certificate was not accepted (SSL certificate "
         "problem: self-signed\\x0a)",
         "Zertifikat des Servers nicht anerkannt"},
        {std::nullopt, "", ""},
        {login, "powerfox request failed: login refused (HTTP 401), check user name and password",
         "Anmeldung abgelehnt (HTTP 401)"},
    };
    auto log = std::make_shared<TLinesLog>();
    TCoreFixture fx(true, log);
    fx.http->body = R"({"Watt":-850,"x":0})";
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.logged);
        // A step without a failure is a successful request; its failure field falls back to a
        // default THttpFailure.
        fx.http->ok = !step.failure;
        fx.http->failure = step.failure.value_or(THttpFailure{});
        // Only log lines added in this step that mention powerfox are compared, so other log lines
        // in the same step don't affect the check.
        const qsizetype before = log->lines.size();
        fx.f().GetDataClick();
        // Evaluating the surplus rebuilds the reasons that SurplusText reports.
        fx.f().DoNWattClick();
        const QStringList added = log->lines.mid(before).filter(QStringLiteral("powerfox"));
        if (*step.logged)
            EXPECT_EQ(added, QStringList{QString::fromUtf8(step.logged)});
        else
            EXPECT_TRUE(added.isEmpty()) << added.join(u'|').toStdString();
        const QString tip = fx.host->Reasons().SurplusText();
        if (step.failure) {
            EXPECT_EQ(P(fx.f()).LStatus->Caption(), kFailed);
            // On failure the tooltip starts with "no reading" followed by the time of the powerfox
            // failure.
            EXPECT_TRUE(tip.startsWith(QStringLiteral("Kein Messwert\npowerfox um ")))
                << tip.toStdString();
            EXPECT_TRUE(tip.contains(QString::fromUtf8(step.tip))) << tip.toStdString();
        } else {
            EXPECT_FALSE(tip.contains(QStringLiteral("powerfox"))) << tip.toStdString();
        }
    }
    // With Tasmota chosen, an old powerfox failure is no reason for a missing reading.
    P(fx.f()).RBTasmota->setChecked(true);
    fx.f().Daten.clear();
    fx.f().DoNWattClick();
    EXPECT_EQ(fx.host->Reasons().SurplusText(), QStringLiteral("Kein Messwert"));
}
} // namespace
