/*
 * Builds the program's main window: a four-tab widget (overview, settings, data source, about)
 * with start, close and simulation controls below it, all placed at fixed pixel positions. Most
 * members are initialised from fields of the controller that the host owns, and FCore points at
 * that same controller, so the window and the controller work on one set of state. Construction
 * runs in a set order: fonts and pictures load first, then controls are built, the controller gets
 * this window as its view, and then Bind, the handler connections and FormCreate run. Each tab
 * asks for an outer height through SetHeight. ApplyHeight turns that height into a client size,
 * using the frame the window system reports, and event() applies it again once the real frame is
 * known. Widget signals reach the form's handlers only through RunHandler.
 */
#include "form1.h"

#include "application.h"
#include "user_guide.h"
#include "version_text.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QTabBar>
#include <QTextBrowser>
#include <QUrl>

namespace {
// Digits and backspace pass; everything else is dropped before the edit sees it.
void DigitsAndBackspaceOnly(QChar& key) {
    // The key is taken by reference, so setting it to a null QChar is how a rejection reaches the
    // edit. For example, '-' or 'a' becomes null, while '5' and code 8 pass unchanged.
    if (key.unicode() != 8 && (key.unicode() < u'0' || key.unicode() > u'9')) key = QChar();
}

// The link of the about tab opens the user guide (UserGuideUrl).
constexpr auto kGuideCaption = "Bedienungsanleitung";

// Designed client area; the height follows the tab (SetHeight).
constexpr int kClientWidth = 367;
// This is the client size before any tab has asked for its height. ApplyHeight keeps the width and
// replaces this height.
constexpr int kDesignClientHeight = 349;
// Title bar and border of a typical desktop, used while the window system has not told us
// its own frame (before the first show, without a window manager, or a platform whose frame
// has no title bar, such as the offscreen one).
constexpr int kFrameAllowance = 30;
// A measured frame smaller than this counts as having no title bar. ApplyHeight then uses
// kFrameAllowance instead, so an offscreen frame of 0 becomes 30, and event() ignores such frames.
constexpr int kSmallestTitledFrame = 12;

// This is shown read-only in the about tab's memo. It is converted with fromUtf8 because the text
// holds umlauts.
const char* const kNotice =
    "Dieses Programm ist Freeware und darf kostenlos genutzt werden.\n\n"
    "Die Veröffentlichung auf Datenträgern jeder Art (CD, DVD, USB-Stick u. ä.) "
    "bedarf der vorherigen Zustimmung des Autors.\n\n"
    "Die Nutzung erfolgt auf eigene Gefahr. Der Autor übernimmt keine Gewährleistung "
    "für die Funktion des Programms und keine Haftung für Schäden, die durch seine "
    "Nutzung oder durch die geschalteten Geräte entstehen.";

// With Qt::TabFocus a button takes focus only through the Tab key, so clicking it leaves the focus
// where it was.
QPushButton* MakeButton(QWidget* parent, const QString& caption, int l, int t, int w, int h) {
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(l, t, w, h);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// A negative width means the caption's own width. adjustSize runs first, so the size hint reflects
// the caption and font already set.
QCheckBox* MakeCheck(QWidget* parent, const QString& caption, int l, int t, int w = -1,
                     int h = 17) {
    auto* c = new QCheckBox(caption, parent);
    c->adjustSize();
    c->setGeometry(l, t, w < 0 ? c->sizeHint().width() : w, h);
    return c;
}

// Returns the label, so creating and colouring it fits in one expression, as in Gray(new
// TLabel(...)).
TLabel* Gray(TLabel* l) {
    l->SetFontColor(clr::gray);
    return l;
}

TLabel* Silver(TLabel* l) {
    l->SetFontColor(clr::silver);
    return l;
}

// The default of 11 pixels matches the window font that CreateControls sets. Larger captions pass
// 13.
void SetBold(QWidget* w, int pixelSize = 11) {
    w->setFont(WindowFont(pixelSize, true));
}

// A relay group of the settings tab: relays 1 and 2 share one layout.
struct TRelayGroup {
    // The box is the parent of every other member, so their coordinates are relative to it.
    QGroupBox* box;
    QCheckBox* check;
    TLabel *pinCaption, *loadCaption, *reserveCaption, *testCaption;
    TComboBox *pin, *reserve;
    TEdit* load;
    QPushButton* test;
};

// Positions inside the box are fixed, so both groups look alike; only top and height differ (86/74
// and 174/73). Every input and the test button start disabled.
TRelayGroup MakeRelayGroup(QWidget* page, int top, int height, const QString& title,
                           const QString& loadCaption, const QStringList& pins,
                           const QStringList& reserves) {
    TRelayGroup g{};
    g.box = new TGroupBox(page, 8, top, 329, height);
    // A y of -2 puts the check box on the group box's border, where a title would sit. The
    // auto-filled background below paints over the border line behind it.
    g.check = MakeCheck(g.box, title, 16, -2);
    SetBold(g.check);
    g.check->setAutoFillBackground(true);
    g.pinCaption = Gray(new TLabel(g.box, "COM Pin", 8, 24));
    g.loadCaption = Gray(new TLabel(g.box, loadCaption, 73, 24));
    g.reserveCaption = Gray(new TLabel(g.box, "Reserve (W)", 162, 24));
    g.testCaption = Gray(new TLabel(g.box, "Relaistest", 250, 24));
    g.pin = new TComboBox(g.box, 8, 40, 49, 21, pins);
    g.pin->setEnabled(false);
    g.load = new TEdit(g.box, 72, 40, 73, 21);
    g.load->setEnabled(false);
    g.load->BlockContextMenu = true; // PasteBlocker
    g.reserve = new TComboBox(g.box, 160, 40, 73, 21, reserves);
    g.reserve->setEnabled(false);
    g.test = MakeButton(g.box, "Test", 248, 39, 73, 23);
    g.test->setEnabled(false);
    return g;
}
} // namespace

// The pictures live in a static library; its registration must be pulled in by name, and
// outside any namespace.
static void InitPictures() {
    // Registration runs only when ":/start" is not yet present, so creating a second window does
    // not register the pictures again.
    if (!QFile::exists(QStringLiteral(":/start"))) Q_INIT_RESOURCE(resources);
}

// Wraps the services in a new controller host and delegates to the host constructor.
TForm1::TForm1(TFormServices services, QWidget* parent)
    : TForm1(std::make_unique<TControllerHost>(std::move(services)), parent) {}

// Every shared field comes from host->Controller(). FCore keeps a pointer to the controller that
// FHost then owns.
TForm1::TForm1(std::unique_ptr<TControllerHost> host, QWidget* parent)
    : QWidget(parent), Daten(host->Controller().Daten),
      R3OffZaehler(host->Controller().R3OffZaehler), Zaehler(host->Controller().Zaehler),
      ComHandle(host->Controller().ComHandle), K1Last(host->Controller().K1Last),
      K2Last(host->Controller().K2Last), LoginMod(host->Controller().LoginMod),
      R3Counter(host->Controller().R3Counter), Abbruch(host->Controller().Abbruch),
      Correction(host->Controller().Correction), DataIO(host->Controller().DataIO),
      AutoRun(host->Controller().AutoRun), aQos(host->Controller().aQos),
      OnDelay1(host->Controller().OnDelay1), MinOn1(host->Controller().MinOn1),
      MinOff1(host->Controller().MinOff1), OnDelay2(host->Controller().OnDelay2),
      MinOn2(host->Controller().MinOn2), MinOff2(host->Controller().MinOff2),
      OnDelay3(host->Controller().OnDelay3), MinOn3(host->Controller().MinOn3),
      MinOff3(host->Controller().MinOff3), MaxReadingAge(host->Controller().MaxReadingAge),
      LookUp(host->Controller().LookUp), TR3Off(host->Controller().TR3Off),
      TTClient(host->Controller().TTClient), PublishEnabled(host->Controller().PublishEnabled),
      PublishBroker(host->Controller().PublishBroker), PublishPort(host->Controller().PublishPort),
      PublishTopic(host->Controller().PublishTopic),
      PublishDiscovery(host->Controller().PublishDiscovery),
      PublishInterval(host->Controller().PublishInterval), PublishId(host->Controller().PublishId),
      LogFile(host->Controller().LogFile), FHost(std::move(host)), FCore(&FHost->Controller()) {
    // Fonts come before CreateControls because the controls use WindowFont. Pictures are
    // registered before icons such as ":/start" are loaded. SetView follows once the controls
    // exist, and FormCreate runs last, after the handlers are connected.
    LoadWindowFonts();
    InitPictures();
    CreateControls();
    FCore->SetView(this);
    Bind();
    ConnectHandlers();
    FormCreate();
}

TForm1::~TForm1() {
    // The controller goes before the controls it draws into.
    FCore->SetView(nullptr);
    // FHost is reset after the controller has been given a null view, which destroys the
    // controller while the child widgets still exist.
    FHost.reset();
}

// The host's closing work runs before the close is accepted. The event is accepted in every case,
// so this window never refuses to close.
void TForm1::closeEvent(QCloseEvent* e) {
    FormClose();
    e->accept();
}

bool TForm1::event(QEvent* e) {
    // The base class handles the event first, so the geometry already reflects the show or move
    // when the frame is measured.
    const bool r = QWidget::event(e);
    // The window manager tells the frame only after the window is mapped; the designed outer
    // height then needs the client area resized once.
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::WindowStateChange:
        // FHeight stays 0 until SetHeight first runs, so nothing is resized before a tab has
        // chosen a height. Child widgets have no frame of their own.
        if (FHeight > 0 && isWindow()) {
            const int frame = frameGeometry().height() - geometry().height();
            // Only a titled frame that differs from the one last applied triggers a resize. For
            // example, if the first layout assumed 30 and the window manager reports 27, the
            // height is applied again; a later move that still reports 27 changes nothing.
            if (frame >= kSmallestTitledFrame && frame != FFrameHeight) ApplyHeight();
        }
        break;
    default:
        break;
    }
    return r;
}

// FHeight is the outer height, including the title bar. It is kept so that event() can apply it
// again when the frame changes.
void TForm1::SetHeight(int outerHeight) {
    FHeight = outerHeight;
    ApplyHeight();
}

void TForm1::ApplyHeight() {
    // A hidden window or a child has no known frame. Its value of 0 is then replaced by the
    // allowance below.
    int frame = isWindow() && isVisible() ? frameGeometry().height() - geometry().height() : 0;
    if (frame < kSmallestTitledFrame) frame = kFrameAllowance;
    FFrameHeight = frame;
    // For example, an outer height of 247 with a frame of 30 gives a client of 217, a tab widget
    // 174 high, buttons at y 188 and the check box at y 191. The client never drops below 60.
    const int client = std::max(FHeight - frame, 60);
    setFixedSize(kClientWidth, client);
    // Page control anchored left, top and bottom; the row below it anchored to the bottom.
    PageControl1->setGeometry(8, 8, 353, client - 43);
    PauseBtn->move(206, client - 29);
    CloseBtn->move(285, client - 29);
    CBSim->move(8, client - 26);
}

// FPageByCode suppresses the currentChanged handler while code switches pages. The caller then
// decides whether PageControl1Change runs, as ShowPage does.
void TForm1::SetActivePage(QWidget* page) {
    FPageByCode = true;
    PageControl1->setCurrentWidget(page);
    FPageByCode = false;
}

void TForm1::CreateControls() {
    setObjectName("Form1");
    setFont(WindowFont(11));
    // The title bar gets a system menu, minimise and close buttons but no maximise button. The
    // window stays on top and asks for a fixed-size frame on Windows.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // This is the size until the first SetHeight replaces the height.
    setFixedSize(kClientWidth, kDesignClientHeight);

    PageControl1 = new QTabWidget(this);
    PageControl1->setGeometry(8, 8, 353, 306);
    // There are no scroll arrows, and tabs keep their own width instead of stretching across the
    // bar.
    PageControl1->setUsesScrollButtons(false);
    PageControl1->tabBar()->setExpanding(false);
    UseNarrowTabs(PageControl1->tabBar());
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    TabSheet3 = new QWidget;
    TabSheet4 = new QWidget;
    PageControl1->addTab(TabSheet1, "Übersicht");
    PageControl1->addTab(TabSheet2, "Einstellungen");
    PageControl1->addTab(TabSheet3, "powerfox / MQTT (Tasmota)");
    PageControl1->addTab(TabSheet4, "Über");

    PauseBtn = MakeButton(this, " Start", 206, 320, 73, 25);
    PauseBtn->setIcon(QIcon(":/start"));
    CloseBtn = MakeButton(this, " Close", 285, 320, 75, 25);
    CloseBtn->setIcon(QIcon(":/close"));
    CBSim = MakeCheck(this, "Simulation", 8, 323, 81, 17);

    // --- overview ---
    QWidget* p = TabSheet1;
    Label6 = Gray(new TLabel(p, "Status:", 8, 8));
    LStatus = Silver(new TLabel(p, "Wartend", 56, 8));
    Label1 = new TLabel(p, "Brutto Überschuss:", 8, 36);
    BWatt = new TLabel(p, "-", 138, 36);
    LBW = new TLabel(p, "W", 148, 36);
    // The labels get a bold 13-pixel font, and adjustSize then lets each one grow to the larger
    // text.
    for (TLabel* l : {Label1, BWatt, LBW}) {
        SetBold(l, 13);
        l->adjustSize();
    }
    Label27 = new TLabel(p, "Netto Überschuss:", 8, 56);
    NWatt = new TLabel(p, "-", 104, 56);
    LNW = new TLabel(p, "W", 112, 56);
    L1 = Silver(new TLabel(p, "(Aktualisierung in ", 184, 56, 89, 13));
    L1->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    LSec = Silver(new TLabel(p, "0", 273, 56));
    L2 = Silver(new TLabel(p, "Sekunden)", 282, 56, 57, 13));
    for (TLabel* l : {L1, LSec, L2})
        l->setVisible(false);
    // The relay buttons have no caption. Their pictures, set in the loop below, carry the label.
    K1Btn = MakeButton(p, QString(), 8, 104, 49, 25);
    K2Btn = MakeButton(p, QString(), 136, 104, 49, 25);
    K3Btn = MakeButton(p, QString(), 260, 104, 49, 25);
    // i advances with the loop, so K1Btn gets ":/k1", K2Btn ":/k2" and K3Btn ":/k3".
    const char* relayPictures[] = {":/k1", ":/k2", ":/k3"};
    int i = 0;
    for (QPushButton* b : {K1Btn, K2Btn, K3Btn}) {
        b->setIcon(QIcon(relayPictures[i++]));
        b->setIconSize(QSize(41, 17));
    }
    K1s = new TShape(p, 64, 107, 25, 19);
    K2s = new TShape(p, 192, 107, 25, 19);
    K3s = new TShape(p, 316, 107, 25, 19);
    R3OffCount = Silver(new TLabel(p, "00", 321, 92, 17, 13));
    R3OffCount->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    R3OffCount->setVisible(false);
    Label22 = Gray(new TLabel(p, "Simulation   Verbrauch <---> Erzeugung", 8, 152));
    TrackBar1 = new QSlider(Qt::Horizontal, p);
    TrackBar1->setGeometry(0, 168, 345, 45);
    // The range spans 9000 steps, with a tick every 500 (18 intervals). The arrow keys move by 10
    // and page keys by 500.
    TrackBar1->setRange(-3000, 6000);
    TrackBar1->setTickPosition(
        QSlider::TicksBothSides); // the lower row lies below the visible part
    TrackBar1->setTickInterval(500);
    TrackBar1->setSingleStep(10);
    TrackBar1->setPageStep(500);
    TrackBar1->setValue(0);

    // --- settings ---
    p = TabSheet2;
    Label2 = Gray(new TLabel(p, "COM-Port", 8, 8));
    // The items come from the input table's choices, which are dereferenced, so the table must
    // hold a list for each input used here.
    CBCOMPort = new TComboBox(p, 6, 24, 251, 21, *InputInfo(TInput::Port).choices);
    StartCOMPort = MakeButton(p, "Start", 264, 23, 75, 23);
    CBReverse = MakeCheck(p, "Alle Ausgänge umkehren", 7, 52);

    // All three relays share this one pin list. Both relay groups take their reserve choices from
    // Reserve1.
    const QStringList& pins = *InputInfo(TInput::Line1).choices;
    const QStringList& reserves = *InputInfo(TInput::Reserve1).choices;
    TRelayGroup g1 = MakeRelayGroup(p, 86, 74, " Relais 1", " Last (W)", pins, reserves);
    GroupBox2 = g1.box;
    Relais1 = g1.check;
    LCOMPin1 = g1.pinCaption;
    Label9 = g1.loadCaption;
    Label10 = g1.reserveCaption;
    Label11 = g1.testCaption;
    COMPin1 = g1.pin;
    Last1 = g1.load;
    Res1 = g1.reserve;
    Test1Btn = g1.test;

    TRelayGroup g2 = MakeRelayGroup(p, 174, 73, "Relais 2", "Last (W)", pins, reserves);
    GroupBox3 = g2.box;
    Relais2 = g2.check;
    LCOMPin2 = g2.pinCaption;
    Label13 = g2.loadCaption;
    Label14 = g2.reserveCaption;
    Label15 = g2.testCaption;
    COMPin2 = g2.pin;
    Last2 = g2.load;
    Res2 = g2.reserve;
    Test2Btn = g2.test;

    // In the combined group the check box is disabled, and load and reserve are labels showing
    // "---" rather than inputs.
    GroupBox4 = new TGroupBox(p, 8, 260, 329, 47);
    Relais1u2 = MakeCheck(GroupBox4, " Relais 1 und  Relais 2", 16, -2);
    SetBold(Relais1u2);
    Relais1u2->setAutoFillBackground(true);
    Relais1u2->adjustSize();
    // After adjustSize the width follows the bold caption's hint, and the height stays at 17 like
    // the other caption check boxes.
    Relais1u2->resize(Relais1u2->sizeHint().width(), 17);
    Relais1u2->setEnabled(false);
    Label23 = Gray(new TLabel(GroupBox4, "Last (W):", 9, 24));
    Label24 = Gray(new TLabel(GroupBox4, "Reserve (W):", 138, 24));
    Last1u2 = Gray(new TLabel(GroupBox4, "---", 57, 24));
    Res1u2 = Gray(new TLabel(GroupBox4, "---", 206, 24));

    // This group reaches y 397, below the tab's designed height. That is why the settings tab asks
    // for an outer height of 498 in PageControl1Change.
    GroupBox5 = new TGroupBox(p, 8, 324, 329, 73);
    Relais3 = MakeCheck(GroupBox5, " Relais 3 (schaltet gemeinsam mit Relais 1 u./o. 2)", 16, -2,
                        305, 17);
    SetBold(Relais3);
    Relais3->setAutoFillBackground(true);
    LCOMPin3 = Gray(new TLabel(GroupBox5, "COM Pin", 8, 24));
    Label19 = Gray(new TLabel(GroupBox5, "Relaistest", 250, 24));
    Label20 = Gray(new TLabel(GroupBox5, "Nachlaufzeit:", 72, 43));
    Label21 = Gray(new TLabel(GroupBox5, "Sekunden", 184, 43));
    COMPin3 = new TComboBox(GroupBox5, 8, 40, 49, 21, pins);
    COMPin3->setEnabled(false);
    Nachlauf = new TComboBox(GroupBox5, 138, 40, 41, 21, *InputInfo(TInput::RunOn).choices);
    Nachlauf->setEnabled(false);
    Test3Btn = MakeButton(GroupBox5, "Test", 248, 39, 73, 23);
    Test3Btn->setEnabled(false);
    // The bold check boxes are wider than the plain sizing assumed.
    for (QCheckBox* c : {Relais1, Relais2})
        c->resize(c->sizeHint().width(), 17);

    // --- data source ---
    p = TabSheet3;
    GroupBox1 = new TGroupBox(p, 3, 8, 337, 137);
    RBPowerfox = new TRadioButton(" powerfox", GroupBox1);
    SetBold(RBPowerfox);
    RBPowerfox->setAutoFillBackground(true);
    // With auto-exclusivity off, a click toggles the button the way it toggles a check box.
    RBPowerfox->setAutoExclusive(false);
    RBPowerfox->move(16, -2);
    RBPowerfox->resize(RBPowerfox->sizeHint().width(), 17);
    RBPowerfox->setChecked(true);
    LName = new TLabel(GroupBox1, "Anmeldename:", 8, 36);
    LPasswort = new TLabel(GroupBox1, "Passwort:", 8, 68);
    LSec1 = new TLabel(GroupBox1, "Aktuallisierung alle", 8, 104);
    LSec2 = new TLabel(GroupBox1, "Sekunden", 154, 104);
    EName = new TEdit(GroupBox1, 88, 32, 241, 21);
    EPasswort = new TEdit(GroupBox1, 88, 64, 241, 21);
    EPasswort->setMaxLength(25);
    // The style sheet sets the character drawn for each typed one, and input is limited to 25
    // characters.
    EPasswort->setEchoMode(QLineEdit::Password);
    EPasswort->setStyleSheet("lineedit-password-character: 42");
    CBSec = new TComboBox(GroupBox1, 100, 100, 49, 21, *InputInfo(TInput::Interval).choices);

    GroupBox6 = new TGroupBox(p, 3, 160, 337, 105);
    RBTasmota = new TRadioButton("Tasmota + EHZ-K-Serie", GroupBox6);
    SetBold(RBTasmota);
    RBTasmota->setAutoFillBackground(true);
    RBTasmota->setAutoExclusive(false);
    RBTasmota->move(16, -2);
    RBTasmota->resize(RBTasmota->sizeHint().width(), 17);
    LBroker = Silver(new TLabel(GroupBox6, "MQTT-Broker:", 16, 36));
    LTopic = Silver(new TLabel(GroupBox6, "Topic:", 16, 68));
    LPort = Silver(new TLabel(GroupBox6, "Port", 266, 18));
    Label3 = Silver(new TLabel(GroupBox6, "Adresse/IP", 98, 18));
    EBroker = new TEdit(GroupBox6, 96, 32, 153, 21);
    // The MQTT fields start disabled, while the powerfox fields start enabled and powerfox starts
    // checked.
    EBroker->setEnabled(false);
    EPort = new TEdit(GroupBox6, 264, 32, 65, 21);
    EPort->setEnabled(false);
    ETopic = new TEdit(GroupBox6, 96, 64, 233, 21);
    ETopic->setEnabled(false);

    // --- about ---
    p = TabSheet4;
    Panel1 = new QFrame(p);
    Panel1->setGeometry(0, 0, 344, 121);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);
    LProductName = new TLabel(Panel1, "Ventaro", 8, 8);
    SetBold(LProductName, 13);
    LProductName->adjustSize();
    Label26 = new TLabel(Panel1, "Version:", 128, 11);
    LVersion = new TLabel(Panel1, QString(), 173, 11);
    Date = new TLabel(Panel1, "Feb  2023", 289, 11);
    Image1 = new QLabel(Panel1);
    Image1->setGeometry(40, 40, 250, 46);
    Image1->setPixmap(QPixmap(":/logo"));
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setCursor(Qt::PointingHandCursor);
    LCredit = new TLabel(Panel1, "© Ventaro-Team ·", 64, 94, 88, 13);
    LCredit->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    // The label is styled as a link (blue, underlined, hand cursor). Its clicked signal is
    // connected to Label25Click.
    Label25 = new TLabel(Panel1, kGuideCaption, 154, 94, 159, 13);
    Label25->SetFontColor(clr::blue);
    QFont link = Label25->font();
    link.setUnderline(true);
    Label25->setFont(link);
    Label25->setCursor(Qt::PointingHandCursor);
    Memo1 = new TMemo(p, 0, 124, 344, 152);
    // Anchored to the page's bottom: the page is shorter than the designed memo, whose last
    // line and scroll arrow would lie below it.
    p->installEventFilter(this);
    Memo1->setReadOnly(true);
    // A caret, as in any read-only text: Ctrl+End and the arrows reach every line.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFont(WindowFont(11)); // the platform's text-edit font would win otherwise
    Memo1->SetText(QString::fromUtf8(kNotice));
}

void TForm1::ConnectHandlers() {
    // Handlers run from widget signals end at the handler on a failed conversion; the failure
    // goes to the general error report (Qt Widgets is not built to let exceptions through).
    auto on = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this, [this, handler] { RunHandler([&] { (this->*handler)(); }); });
    };
    on(PauseBtn, &QPushButton::clicked, &TForm1::PauseBtnClick);
    on(CloseBtn, &QPushButton::clicked, &TForm1::CloseBtnClick);
    on(K1Btn, &QPushButton::clicked, &TForm1::K1BtnClick);
    on(K2Btn, &QPushButton::clicked, &TForm1::K2BtnClick);
    on(K3Btn, &QPushButton::clicked, &TForm1::K3BtnClick);
    on(StartCOMPort, &QPushButton::clicked, &TForm1::StartCOMPortClick);
    // Relay test: any mouse button held on the button drives the line.
    const auto test1 = new TMouseEvents(Test1Btn);
    const auto test2 = new TMouseEvents(Test2Btn);
    const auto test3 = new TMouseEvents(Test3Btn);
    on(test1, &TMouseEvents::MouseDown, &TForm1::Test1BtnMouseDown);
    on(test1, &TMouseEvents::MouseUp, &TForm1::Test1BtnMouseUp);
    on(test2, &TMouseEvents::MouseDown, &TForm1::Test2BtnMouseDown);
    on(test2, &TMouseEvents::MouseUp, &TForm1::Test2BtnMouseUp);
    on(test3, &TMouseEvents::MouseDown, &TForm1::Test3BtnMouseDown);
    on(test3, &TMouseEvents::MouseUp, &TForm1::Test3BtnMouseUp);
    on(Label25, &TLabel::clicked, &TForm1::Label25Click);

    // Keys the edits do not take.
    Last1->OnKeyPress = [this](QChar& key) { RunHandler([&] { Last1KeyPress(key); }); };
    // Last2 shares Last1's digit filter.
    Last2->OnKeyPress = [this](QChar& key) { RunHandler([&] { Last1KeyPress(key); }); };
    EPort->OnKeyPress = [this](QChar& key) { RunHandler([&] { EPortKeyPress(key); }); };

    // Tab changes made by the user run PageControl1Change, while changes made through
    // SetActivePage skip it.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (!FPageByCode) RunHandler([&] { PageControl1Change(); });
    });
}

// The controller's FormCreate runs first. The version text then goes into the title, after the
// product name and three spaces, and into the about tab.
void TForm1::FormCreate() {
    FCore->FormCreate();
    const QString version = GetVersionText();
    setWindowTitle(QStringLiteral("Ventaro   ") + version);
    LVersion->SetCaption(version);
}

void TForm1::FormShow() {
    // The overview is selected without running the change handler, and the outer height is set to
    // 247 directly. This differs from the 236 that PageControl1Change uses for the overview
    // without simulation.
    SetActivePage(TabSheet1);
    SetHeight(247);
    FHost->FormShow();
}

void TForm1::FormClose() {
    FHost->FormClose();
}

void TForm1::PageControl1Change() {
    QWidget* page = ActivePage();
    // Outer heights per tab are: overview 300 with simulation or 236 without, settings 498, data
    // source 377 and about 360. CBSim is shown only on the overview.
    if (page == TabSheet1)
        SetHeight(CBSim->isChecked() ? 300 : 236);
    else if (page == TabSheet2)
        SetHeight(498);
    else if (page == TabSheet3)
        SetHeight(377);
    else if (page == TabSheet4)
        SetHeight(360);
    CBSim->setVisible(page == TabSheet1);
}

void TForm1::Label25Click() {
    const QString guide = UserGuidePath(QCoreApplication::applicationDirPath());
    // An empty path means no guide was found. A warning is logged, and a message box is shown near
    // the cursor.
    if (guide.isEmpty()) {
        qWarning("Ventaro: no user guide (README.md) beside the program or in its documentation "
                 "directory");
        Services().dialog->MessageDlgNearCursor(
            QStringLiteral("Die Bedienungsanleitung (README.md) wurde weder neben dem Programm "
                           "noch im Dokumentationsordner der Installation gefunden."),
            QStringLiteral("Ventaro"), TMsgDlgType::mtInformation, mbOK);
        return;
    }
    // Without a desktop program for Markdown the guide opens in a window of our own.
    const QPointer<TForm1> self(this);
    auto ownWindow = [self, guide] {
        if (self) self->ShowGuide(guide);
    };
    // Without an openUrl service, the guide opens in its own window at once.
    if (Services().openUrl)
        Services().openUrl(QUrl::fromLocalFile(guide).toString(), ownWindow);
    else
        ownWindow();
}

void TForm1::ShowGuide(const QString& path) {
    // While FGuide holds a window, it is raised and activated, so a second guide window is not
    // opened.
    if (FGuide) {
        FGuide->raise();
        FGuide->activateWindow();
        return;
    }
    FGuide = ShowGuideWindow(path, this);
}

void TForm1::Last1KeyPress(QChar& Key) {
    DigitsAndBackspaceOnly(Key);
}

void TForm1::EPortKeyPress(QChar& Key) {
    DigitsAndBackspaceOnly(Key);
}

void TForm1::TestRelayLine(int relay, bool down) {
    // The controller reports whether it asked the user something while handling the press or
    // release.
    const bool asked = FCore->TestRelayLine(relay, down);
    // The message box took the mouse release, and the press reaches the button only after
    // it: the button is drawn released once the press is through.
    if (asked && down) {
        // relay is used as a 0-based index, so it must be 0, 1 or 2.
        QPushButton* button = std::array{Test1Btn, Test2Btn, Test3Btn}[std::size_t(relay)];
        // The queued call runs after the press has been handled, so the button is then drawn
        // released.
        QMetaObject::invokeMethod(
            button, [button] { button->setDown(false); }, Qt::QueuedConnection);
    }
}

bool TForm1::SettingsPageShown() const {
    return ActivePage() == TabSheet2;
}

// Any page other than Settings shows the overview. PageControl1Change is called directly because
// SetActivePage suppressed the signal handler.
void TForm1::ShowPage(TPage page) {
    SetActivePage(page == TPage::Settings ? TabSheet2 : TabSheet1);
    PageControl1Change();
}

void TForm1::SimulationLayout(bool simulating) {
    // These are the same heights FormShow uses: 300 with simulation, 247 without.
    SetHeight(simulating ? 300 : 247);
}

int TForm1::WindowEdge(TWindowEdge edge) const {
    // For a top-level window, x() and y() are the position including the frame.
    return edge == TWindowEdge::Top ? y() : x();
}

void TForm1::SetWindowEdge(TWindowEdge edge, int value) {
    if (edge == TWindowEdge::Top)
        move(x(), value);
    else
        move(value, y());
}

void TForm1::Close() {
    // Closing goes through closeEvent, so FormClose and the host's closing work run.
    close();
}
