#include "window/AddressVerify.h"

#include <exception>
#include <new>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QTreeView>
#include <QWindow>

#include "exchange/VerificationExchange.h"
#include "request/RequestComposer.h"
#include "tree/ResponseFieldLookup.h"
#include "tree/ResponseTree.h"
#include "window/ControlFactory.h"
#include "window/ExchangeWindow.h"
#include "window/FindBar.h"
#include "window/ScreenPlacement.h"
#include "window/TaskBarHint.h"
#include "window/TreeContextMenu.h"
#include "window/TreeLabelDelegate.h"
#include "window/TreeViewModel.h"
#include "window/Twips.h"
#include "window/UserMessage.h"
#include "window/WindowFonts.h"

namespace pelmatic {

namespace {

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
      model_(std::make_unique<TreeViewModel>(tree_)) {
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

    createControls();
    // Exit alone still takes a click while an exchange runs: it does what the close box does.
    runner_.emplace(this, CmdExit);
    setUpTree();
    createLookingActions();
    TXTHTTPADDRESS->setFocus();
}

AddressVerify::~AddressVerify() {
    // The view lets go of the model before the model goes.
    tvwOutput->setModel(nullptr);
}

namespace {

// Keeps a made control in the member that names it.
template <typename Control>
std::function<void(QWidget*)> into(Control*& member) {
    return [&member](QWidget* made) { member = qobject_cast<Control*>(made); };
}

}  // namespace

void AddressVerify::createControls() {
    using K = ControlKind;
    const char* const in = "FRMINPUTS";
    const char* const out = "Frame2";
    // clang-format off
    const std::vector<ControlRow> design{
        // name, kind, container, caption or initial text, left, top, width, height (twips),
        // tab index, label, member
        {"FRMINPUTS", K::Frame, nullptr, QStringLiteral("INPUT / GET VALUES"), 120, 120, 3852, 5415, 13, nullptr, into(FRMINPUTS)},
        {"Label10", K::Label, in, QStringLiteral("http address"), 120, 360, 870, 195, 22, nullptr, into(Label10)},
        {"TXTHTTPADDRESS", K::TextBox, in, fromUtf8(endpoints_.primary()), 1080, 360, 2652, 285, 0, "Label10", into(TXTHTTPADDRESS)},
        {"Label2", K::Label, in, QStringLiteral("CustomerID"), 120, 720, 825, 195, 14, nullptr, into(Label2)},
        {"TXTCUSTOMERID", K::TextBox, in, QStringLiteral("Enter Your Customer ID Here"), 1080, 720, 2655, 285, 1, "Label2", into(TXTCUSTOMERID)},
        {"Label3", K::Label, in, QStringLiteral("Phone"), 120, 1080, 465, 195, 15, nullptr, into(Label3)},
        {"TXTPHONE", K::TextBox, in, {}, 1080, 1080, 1815, 285, 2, "Label3", into(TXTPHONE)},
        {"Label4", K::Label, in, QStringLiteral("FullName"), 120, 1440, 660, 195, 16, nullptr, into(Label4)},
        {"TXTNAME", K::TextBox, in, {}, 1080, 1440, 1815, 285, 3, "Label4", into(TXTNAME)},
        {"Label1", K::Label, in, QStringLiteral("Company"), 120, 1800, 660, 195, 26, nullptr, into(Label1)},
        {"TXTCOMPANY", K::TextBox, in, {}, 1080, 1800, 1815, 270, 27, "Label1", into(TXTCOMPANY)},
        {"Label5", K::Label, in, QStringLiteral("Address"), 120, 2160, 570, 195, 17, nullptr, into(Label5)},
        {"TXTADDRESS", K::TextBox, in, {}, 1080, 2160, 1815, 285, 4, "Label5", into(TXTADDRESS)},
        {"lblAddress2", K::Label, in, QStringLiteral("Address2"), 120, 2520, 660, 195, 23, nullptr, into(lblAddress2)},
        {"TXTADDRESS2", K::TextBox, in, {}, 1080, 2520, 1815, 285, 5, "lblAddress2", into(TXTADDRESS2)},
        {"Label11", K::Label, in, QStringLiteral("Suite"), 120, 2880, 360, 195, 28, nullptr, into(Label11)},
        {"TXTSUITE", K::TextBox, in, {}, 1080, 2880, 1815, 285, 29, "Label11", into(TXTSUITE)},
        {"Label6", K::Label, in, QStringLiteral("City"), 120, 3240, 255, 195, 18, nullptr, into(Label6)},
        {"TXTCITY", K::TextBox, in, {}, 1080, 3240, 1815, 285, 6, "Label6", into(TXTCITY)},
        {"Label7", K::Label, in, QStringLiteral("State"), 120, 3600, 375, 195, 19, nullptr, into(Label7)},
        {"TXTSTATE", K::TextBox, in, {}, 1080, 3600, 1095, 285, 7, "Label7", into(TXTSTATE)},
        {"Label8", K::Label, in, QStringLiteral("Zip"), 120, 3960, 225, 195, 20, nullptr, into(Label8)},
        {"TXTZIP", K::TextBox, in, {}, 1080, 3960, 1095, 285, 8, "Label8", into(TXTZIP)},
        {"Label9", K::Label, in, QStringLiteral("Zip+4"), 120, 4320, 405, 195, 21, nullptr, into(Label9)},
        {"TXTPLUS4", K::TextBox, in, {}, 1080, 4320, 1095, 285, 9, "Label9", into(TXTPLUS4)},
        {"Frame2", K::Frame, nullptr, QStringLiteral("OUTPUT / RETURN VALUES"), 4080, 120, 4692, 4812, 24, nullptr, into(Frame2)},
        {"tvwOutput", K::Tree, out, {}, 120, 360, 4452, 4332, 25, nullptr, into(tvwOutput)},
        {"cmdAddressVerify", K::Button, nullptr, QStringLiteral("Execute"), 4560, 5160, 1212, 372, 10, nullptr, into(cmdAddressVerify)},
        {"CmdClear", K::Button, nullptr, QStringLiteral("Clear"), 5880, 5160, 1212, 375, 11, nullptr, into(CmdClear)},
        {"CmdExit", K::Button, nullptr, QStringLiteral("Exit"), 7200, 5160, 1212, 375, 12, nullptr, into(CmdExit)},
    };
    // clang-format on
    ControlFactory::build(this, design);

    connect(cmdAddressVerify, &QPushButton::clicked, this, &AddressVerify::cmdAddressVerify_Click);
    connect(CmdClear, &QPushButton::clicked, this, &AddressVerify::CmdClear_Click);
    connect(CmdExit, &QPushButton::clicked, this, &AddressVerify::CmdExit_Click);
}

void AddressVerify::setUpTree() {
    tvwOutput->setAccessibleName(Frame2->title());
    tvwOutput->setHeaderHidden(true);
    // Every row the same height: the view then lays out a million rows without asking for each.
    tvwOutput->setUniformRowHeights(true);
    tvwOutput->setSelectionMode(QAbstractItemView::SingleSelection);
    // A long label scrolls sideways up to the few hundred characters the model shows of it.
    // The column fits the rows on screen, each label measured once however many rows share it.
    tvwOutput->header()->setStretchLastSection(false);
    tvwOutput->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tvwOutput->header()->setResizeContentsPrecision(0);
    tvwOutput->setModel(model_.get());
    tvwOutput->setItemDelegate(new TreeLabelDelegate(model_.get(), tvwOutput));
    // Copy, Expand all and Collapse all, by menu and by key; the view owns it.
    treeMenu_ = new TreeContextMenu(tvwOutput);
    // The builder sets LabelEdit and LineStyle inside its rebuild, which ends in one reset.
    connect(model_.get(), &QAbstractItemModel::modelReset, this,
            &AddressVerify::followTreeSettings);
    followTreeSettings();
}

QAction* AddressVerify::addWindowAction(const char* name, const QString& text,
                                        const QKeySequence& shortcut) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    // From anywhere in the window: the boxes have no use for these keys.
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    return action;
}

void AddressVerify::createLookingActions() {
    // The exchange window and the find field are made when first asked for, so that they cost
    // the start nothing.
    QAction* exchange = addWindowAction("actionShowExchange", QStringLiteral("E&xchange…"),
                                        QKeySequence(Qt::ControlModifier | Qt::Key_I));
    QAction* find = addWindowAction("actionFind", QStringLiteral("&Find…"), QKeySequence::Find);
    QAction* next =
        addWindowAction("actionFindNext", QStringLiteral("Find &next"), QKeySequence(Qt::Key_F3));
    QAction* previous = addWindowAction("actionFindPrevious", QStringLiteral("Find &previous"),
                                        QKeySequence(Qt::ShiftModifier | Qt::Key_F3));
    connect(exchange, &QAction::triggered, this, &AddressVerify::showExchange);
    connect(find, &QAction::triggered, this, &AddressVerify::openFind);
    connect(next, &QAction::triggered, this, [this] { findAgain(true); });
    connect(previous, &QAction::triggered, this, [this] { findAgain(false); });
    treeMenu_->addWindowAction(exchange);
    treeMenu_->addWindowAction(find);
}

void AddressVerify::showExchange() {
    if (!exchangeWindow_) {
        exchangeWindow_ = new ExchangeWindow(state_, this);
        exchangeWindow_->setAuthorityFile(httpOptions_.caBundlePath);
        placeExchangeWindow();
    } else {
        exchangeWindow_->refresh();
    }
    exchangeWindow_->show();
    keepOnScreen(exchangeWindow_);
    exchangeWindow_->raise();
    exchangeWindow_->activateWindow();
}

void AddressVerify::placeExchangeWindow() {
    QScreen* here = screen();
    if (!here) return;
    // Its frame is taken to be as thick as this window's, which the window manager has framed.
    const QMargins frame(geometry().left() - frameGeometry().left(),
                         geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(),
                         frameGeometry().bottom() - geometry().bottom());
    const QSize margins(frame.left() + frame.right(), frame.top() + frame.bottom());
    QRect buttons;
    for (const QPushButton* button : {cmdAddressVerify, CmdClear, CmdExit})
        buttons |= QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect placed =
        placedBeside(frameGeometry(), buttons, exchangeWindow_->size() + margins,
                     exchangeWindow_->minimumSizeHint() + margins, here->availableGeometry());
    exchangeWindow_->resize(placed.size() - margins);
    exchangeWindow_->move(placed.topLeft());
}

void AddressVerify::findAgain(bool forward) {
    // With nothing to look for F3 opens the field; with a text it finds, the field shown.
    const bool hasText = findBar_ && !findBar_->field()->text().isEmpty();
    if (!hasText || !findBar_->isVisible()) openFind();
    if (!hasText) return;
    if (forward)
        findBar_->findNext();
    else
        findBar_->findPrevious();
}

void AddressVerify::openFind() {
    if (!findBar_) findBar_ = new FindBar(tvwOutput, *model_, tree_);
    findBar_->open();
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
        [this](const std::function<void()>& job) { runner_->run(job); },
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
    // The exchange window follows each exchange while it is open.
    if (exchangeWindow_ && exchangeWindow_->isVisible()) exchangeWindow_->refresh();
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
    try {
        if (pelmatic::CreateNodes(document, tree_)) return;
    } catch (const std::bad_alloc&) {
        // The tree is built aside, so the one shown is still whole.
        tell("Memory ran out while building the tree of the answer. The tree is left as it is.");
        return;
    }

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
    // The program ends when its one window closes; during an exchange the close cancels it.
    close();
}

void AddressVerify::closeEvent(QCloseEvent* event) {
    if (busy_) {
        // The transfer stops within about a second; nothing of it is kept or told, and the
        // window closes once the exchange has returned (finishExchange).
        closeRequested_ = true;
        cancelExchange_.store(true);
        // A transfer stops at the flag; a parse does not, and the program ends without it.
        runner_->leave();
        event->ignore();
        return;
    }
    event->accept();
}

void AddressVerify::showEvent(QShowEvent* event) {
    // Before the native window is mapped: the window manager reads the state when it maps it.
    if (!event->spontaneous()) {
        requestSkipTaskBar(this);
        keepOnScreen(this);
    }
    QWidget::showEvent(event);
}

void AddressVerify::moveEvent(QMoveEvent* event) {
    // The window manager's frame is known only once it has framed the window: the first move
    // after that fits the whole frame; later moves are the user's own.
    if (!fittedWithFrame_ && isVisible() && windowHandle() &&
        !windowHandle()->frameMargins().isNull()) {
        fittedWithFrame_ = true;
        keepOnScreen(this);
    }
    QWidget::moveEvent(event);
}

void AddressVerify::tell(const std::string& message) {
    if (QThread::currentThread() != thread()) {
        // Message boxes belong to the window's thread; the caller waits for the answer.
        QMetaObject::invokeMethod(
            this, [this, message] { tell(message); }, Qt::BlockingQueuedConnection);
        return;
    }
    // A close asked for during the exchange ends the program once it returns: nothing of it
    // is told (the close may come after the work, just before its message).
    if (busy_ && closeRequested_) return;
    // The exchange window shows the exchange that the message is about while the message is up.
    if (exchangeWindow_ && exchangeWindow_->isVisible()) exchangeWindow_->refresh();
    UserMessage::show(this, fromUtf8(message));
}

void AddressVerify::setProgramEnd(WorkerThreadRunner::ProgramEnd programEnd) {
    runner_->setProgramEnd(std::move(programEnd));
}

}  // namespace pelmatic
