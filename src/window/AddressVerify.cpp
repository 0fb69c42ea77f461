#include "window/AddressVerify.h"

#include <exception>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QTreeView>

#include "exchange/VerificationExchange.h"
#include "request/RequestComposer.h"
#include "tree/ResponseFieldLookup.h"
#include "tree/ResponseTree.h"
#include "window/ControlFactory.h"
#include "window/TaskBarHint.h"
#include "window/TreeContextMenu.h"
#include "window/TreeViewModel.h"
#include "window/Twips.h"
#include "window/UserMessage.h"
#include "window/WindowFonts.h"

namespace pelmatic {

namespace {

namespace make = ControlFactory;

const char* const caption =
    "Pelmatic Data Services - Contact Verification Web Service - Demo Client";

std::string toUtf8(const QLineEdit* box) { return box->text().toStdString(); }

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

AddressVerify::AddressVerify(AcceptedEndpoints endpoints, HttpOptions options, QWidget* parent)
    : QWidget(parent),
      sendingxmltext(state_.sendingxmltext),
      receivingxmltext(state_.receivingxmltext),
      endpoints_(std::move(endpoints)),
      httpOptions_(std::move(options)),
      model_(std::make_unique<TreeViewModel>(tree_)),
      runner_(this) {
    setObjectName(QStringLiteral("AddressVerify"));
    // A fixed frame with a close box only: no minimise, no maximise, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // On X11 the dialog window type asks for a dialog's fixed frame. Qt hands the type on only
    // to a native window that exists, hence create() first. The task bar is kept away by
    // requestSkipTaskBar, each time the window is shown.
    create();
    setAttribute(Qt::WA_X11NetWmWindowTypeDialog);
    setWindowTitle(QString::fromLatin1(caption));
    setFont(windowFont());
    setFixedSize(twipsSize(8865, 5655));
    move(twipsPoint(1770, 2025));

    createInputs();
    createOutput();
    createButtons();
    arrangeTabOrder();
    TXTHTTPADDRESS->setFocus();
}

AddressVerify::~AddressVerify() {
    // The view lets go of the model before the model goes.
    tvwOutput->setModel(nullptr);
}

void AddressVerify::createInputs() {
    FRMINPUTS =
        make::frame(this, "FRMINPUTS", QStringLiteral("INPUT / GET VALUES"), 120, 120, 3852, 5415);
    QWidget* in = FRMINPUTS;

    Label10 = make::label(in, "Label10", QStringLiteral("http address"), 120, 360);
    TXTHTTPADDRESS = make::textBox(in, "TXTHTTPADDRESS", Label10, fromUtf8(endpoints_.primary()),
                                   1080, 360, 2652, 285);
    Label2 = make::label(in, "Label2", QStringLiteral("CustomerID"), 120, 720);
    TXTCUSTOMERID =
        make::textBox(in, "TXTCUSTOMERID", Label2, QStringLiteral("Enter Your Customer ID Here"),
                      1080, 720, 2655, 285);
    Label3 = make::label(in, "Label3", QStringLiteral("Phone"), 120, 1080);
    TXTPHONE = make::textBox(in, "TXTPHONE", Label3, {}, 1080, 1080, 1815, 285);
    Label4 = make::label(in, "Label4", QStringLiteral("FullName"), 120, 1440);
    TXTNAME = make::textBox(in, "TXTNAME", Label4, {}, 1080, 1440, 1815, 285);
    Label1 = make::label(in, "Label1", QStringLiteral("Company"), 120, 1800);
    TXTCOMPANY = make::textBox(in, "TXTCOMPANY", Label1, {}, 1080, 1800, 1815, 270);
    Label5 = make::label(in, "Label5", QStringLiteral("Address"), 120, 2160);
    TXTADDRESS = make::textBox(in, "TXTADDRESS", Label5, {}, 1080, 2160, 1815, 285);
    lblAddress2 = make::label(in, "lblAddress2", QStringLiteral("Address2"), 120, 2520);
    TXTADDRESS2 = make::textBox(in, "TXTADDRESS2", lblAddress2, {}, 1080, 2520, 1815, 285);
    Label11 = make::label(in, "Label11", QStringLiteral("Suite"), 120, 2880);
    TXTSUITE = make::textBox(in, "TXTSUITE", Label11, {}, 1080, 2880, 1815, 285);
    Label6 = make::label(in, "Label6", QStringLiteral("City"), 120, 3240);
    TXTCITY = make::textBox(in, "TXTCITY", Label6, {}, 1080, 3240, 1815, 285);
    Label7 = make::label(in, "Label7", QStringLiteral("State"), 120, 3600);
    TXTSTATE = make::textBox(in, "TXTSTATE", Label7, {}, 1080, 3600, 1095, 285);
    Label8 = make::label(in, "Label8", QStringLiteral("Zip"), 120, 3960);
    TXTZIP = make::textBox(in, "TXTZIP", Label8, {}, 1080, 3960, 1095, 285);
    Label9 = make::label(in, "Label9", QStringLiteral("Zip+4"), 120, 4320);
    TXTPLUS4 = make::textBox(in, "TXTPLUS4", Label9, {}, 1080, 4320, 1095, 285);
}

void AddressVerify::createOutput() {
    Frame2 = make::frame(this, "Frame2", QStringLiteral("OUTPUT / RETURN VALUES"), 4080, 120, 4692,
                         4812);

    tvwOutput = new QTreeView(Frame2);
    tvwOutput->setObjectName(QStringLiteral("tvwOutput"));
    tvwOutput->setFont(treeFont());
    tvwOutput->setGeometry(twipsRect(120, 360, 4452, 4332));
    tvwOutput->setAccessibleName(Frame2->title());
    tvwOutput->setHeaderHidden(true);
    // Every row the same height: the view then lays out a million rows without asking for each.
    tvwOutput->setUniformRowHeights(true);
    tvwOutput->setSelectionMode(QAbstractItemView::SingleSelection);
    // A long label scrolls sideways rather than being cut short. The header measures at most a
    // fixed number of rows, however many there are.
    tvwOutput->header()->setStretchLastSection(false);
    tvwOutput->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tvwOutput->setModel(model_.get());
    // Copy, Expand all and Collapse all, by menu and by key; the view owns it.
    new TreeContextMenu(tvwOutput);
    // The builder sets LabelEdit and LineStyle inside its rebuild, which ends in one reset.
    connect(model_.get(), &QAbstractItemModel::modelReset, this,
            &AddressVerify::followTreeSettings);
    followTreeSettings();
}

void AddressVerify::createButtons() {
    cmdAddressVerify =
        make::button(this, "cmdAddressVerify", QStringLiteral("Execute"), 4560, 5160, 1212, 372);
    CmdClear = make::button(this, "CmdClear", QStringLiteral("Clear"), 5880, 5160, 1212, 375);
    CmdExit = make::button(this, "CmdExit", QStringLiteral("Exit"), 7200, 5160, 1212, 375);

    connect(cmdAddressVerify, &QPushButton::clicked, this, &AddressVerify::cmdAddressVerify_Click);
    connect(CmdClear, &QPushButton::clicked, this, &AddressVerify::CmdClear_Click);
    connect(CmdExit, &QPushButton::clicked, this, &AddressVerify::CmdExit_Click);
}

void AddressVerify::arrangeTabOrder() {
    // The designed order: company and suite come last, although they stand higher up.
    QWidget* const order[] = {TXTHTTPADDRESS, TXTCUSTOMERID, TXTPHONE,         TXTNAME,
                              TXTADDRESS,     TXTADDRESS2,   TXTCITY,          TXTSTATE,
                              TXTZIP,         TXTPLUS4,      cmdAddressVerify, CmdClear,
                              CmdExit,        tvwOutput,     TXTCOMPANY,       TXTSUITE};
    for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void AddressVerify::followTreeSettings() {
    tvwOutput->setRootIsDecorated(tree_.LineStyle() == TreeView::tvwRootLines);
    tvwOutput->setEditTriggers(tree_.LabelEdit() == TreeView::tvwAutomatic
                                   ? QAbstractItemView::SelectedClicked |
                                         QAbstractItemView::EditKeyPressed
                                   : QAbstractItemView::NoEditTriggers);
}

InputFieldSet AddressVerify::inputFields() const {
    InputFieldSet fields;
    fields.endpointUrl = toUtf8(TXTHTTPADDRESS);
    fields.customerId = toUtf8(TXTCUSTOMERID);
    fields.phone = toUtf8(TXTPHONE);
    fields.fullName = toUtf8(TXTNAME);
    fields.company = toUtf8(TXTCOMPANY);
    fields.address = toUtf8(TXTADDRESS);
    fields.address2 = toUtf8(TXTADDRESS2);
    fields.suite = toUtf8(TXTSUITE);
    fields.city = toUtf8(TXTCITY);
    fields.state = toUtf8(TXTSTATE);
    fields.zip = toUtf8(TXTZIP);
    fields.plus4 = toUtf8(TXTPLUS4);
    return fields;
}

std::string AddressVerify::CreateSendingXML() { return pelmatic::CreateSendingXML(inputFields()); }

double AddressVerify::VerifyXML(const std::string& sendingxmltext) {
    // One exchange at a time; the window's input is dropped during one, so only code gets here.
    if (busy_) return 0;
    busy_ = true;

    ExchangeContext context{
        endpoints_,
        state_,
        tree_,
        [this](const std::string& message) { tell(message); },
        httpOptions_,
        [this](const std::function<void()>& job) { runner_.run(job); },
        &cancelExchange_,
    };
    double elapsed = 0;
    try {
        elapsed = pelmatic::VerifyXML(sendingxmltext, toUtf8(TXTHTTPADDRESS), context);
    } catch (...) {
        finishExchange();
        throw;
    }
    finishExchange();
    return elapsed;
}

void AddressVerify::finishExchange() {
    busy_ = false;
    // A close asked for during the exchange cancelled it; the window goes now that it has
    // returned, and with it the program.
    if (closeRequested_) {
        closeRequested_ = false;
        cancelExchange_.store(false);
        close();
    }
}

void AddressVerify::CreateNodes() {
    const bool hadDocument = state_.hasResponseDocument();
    const XmlDocument& document = state_.ResponseDocument();
    if (pelmatic::CreateNodes(document, tree_)) return;

    // Only a direct call gets here: the exchange rebuilds the tree itself and has already told
    // the user about an answer that did not parse.
    const XmlParseError& error = document.lastError();
    if (!hadDocument || error.reason.empty()) {
        tell(
            "There is no answer to show: no verification has brought back an XML answer yet. "
            "The tree is left as it is.");
    } else {
        tell("The last answer cannot be shown: it is not well-formed XML (" + error.reason +
             " at line " + std::to_string(error.line) + ", column " + std::to_string(error.column) +
             "). The tree is left as it is.");
    }
}

std::string AddressVerify::GetNode(const std::string& NodeName) {
    return pelmatic::GetNode(state_.ResponseDocument(), NodeName);
}

void AddressVerify::cmdAddressVerify_Click() {
    if (busy_) return;
    // An exception is not to leave a slot into Qt's event loop; the core tells the user of every
    // failure it expects, so this is only a last word before carrying on.
    try {
        sendingxmltext = CreateSendingXML();
        VerifyXML(sendingxmltext);
    } catch (const std::exception& failure) {
        tell(std::string("The verification stopped: ") + failure.what());
    }
}

void AddressVerify::CmdClear_Click() {
    if (busy_) return;
    for (QLineEdit* box : {TXTPHONE, TXTNAME, TXTADDRESS, TXTADDRESS2, TXTCITY, TXTSTATE, TXTZIP,
                           TXTPLUS4, TXTCOMPANY, TXTSUITE})
        box->setText(QString());
    tree_.Nodes().Clear();
}

void AddressVerify::CmdExit_Click() {
    if (busy_) return;
    // The program ends when its one window closes.
    close();
}

void AddressVerify::closeEvent(QCloseEvent* event) {
    if (busy_) {
        // The transfer stops within about a second; nothing of it is kept or told, and the
        // window closes once the exchange has returned (finishExchange).
        closeRequested_ = true;
        cancelExchange_.store(true);
        event->ignore();
        return;
    }
    event->accept();
}

void AddressVerify::showEvent(QShowEvent* event) {
    // Before the native window is mapped: the window manager reads the state when it maps it.
    if (!event->spontaneous()) requestSkipTaskBar(this);
    QWidget::showEvent(event);
}

void AddressVerify::tell(const std::string& message) {
    if (QThread::currentThread() != thread()) {
        // Message boxes belong to the window's thread; the caller waits for the answer.
        QMetaObject::invokeMethod(
            this, [this, message] { tell(message); }, Qt::BlockingQueuedConnection);
        return;
    }
    UserMessage::show(this, fromUtf8(message));
}

}  // namespace pelmatic
