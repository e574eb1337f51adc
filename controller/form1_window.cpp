/*
 * Builds TForm1 from its services, passes the window's close on to FormClose, and pumps pending
 * events through an injected hook or through Qt's own queue.
 */
#include "form1.h"

#include "real_services.h"

#include <QCloseEvent>
#include <QCoreApplication>

TForm1::TForm1(TFormServices services, QWidget* parent)
    : QWidget(parent), FServices(std::move(services)) {
    // Services are completed before the controls are built and the handlers connected, so
    // FormCreate runs last on a fully wired form.
    FillRealServices(FServices);
    CreateControls();
    ConnectHandlers();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::closeEvent(QCloseEvent* e) {
    FormClose();
    e->accept();
}

void TForm1::SetHeight(int outerHeight) { FHeight = outerHeight; }

void TForm1::SetActivePage(QWidget* page) { PageControl1->setCurrentWidget(page); }

// A caller can supply processEvents to run pending events itself; without it, Qt's own event queue
// is pumped.
void TForm1::ProcessMessages() {
    if (FServices.processEvents)
        FServices.processEvents();
    else
        QCoreApplication::processEvents();
}

void TForm1::CreateControls() {}
void TForm1::ConnectHandlers() {}
void TForm1::FormCreate() {}
void TForm1::FormShow() {}
void TForm1::FormClose() {}
void TForm1::CloseBtnClick() {}
void TForm1::PageControl1Change() {}
void TForm1::Label25Click() {}
