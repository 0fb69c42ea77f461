/*
 * Shows the last exchange held in a VerificationState and lets the user copy or save its request
 * and answer. The constructor builds the widgets and ends with refresh, which fills the fields,
 * enables the buttons that apply and has showTexts draw the two large texts. Nothing here watches
 * the state, so a later exchange appears only when refresh is called again. The views hold
 * shortened and perhaps indented previews; copying and saving go past them to the full texts in
 * the state.
 */
#include "window/ExchangeWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "text/Utf8.h"
#include "window/CurlCommand.h"
#include "window/ReadingIndent.h"
#include "window/UserMessage.h"

namespace pelmatic {

namespace {

// The length is passed along because a string_view need not end in a null byte. Bytes that are not
// valid UTF-8 turn into replacement characters, so the result cannot always be turned back into
// the bytes it came from.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString bytes(std::size_t count) {
    return QString::number(qulonglong(count)) +
           (count == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

// The first previewBytes of text, cut before a character that would not fit whole.
std::string_view prefix(const std::string& text) {
    // This is a view into text, not a copy, so it is good only while text lives unchanged.
    return utf8::cutAtBoundary(text, ExchangeWindow::previewBytes);
}

// Cuts text after the first previewLineCharacters characters of its first longer line. A text
// view lays out a whole line at once, at about half a microsecond a character, while lines
// below the fold cost nothing: an answer on one line of 25 MB would take seconds to open,
// a preview of short lines costs what a one-record answer costs. Returns whether it cut.
bool boundLines(QString& text) {
    // With a limit of 4, "ab\ncdefgh" passes its first line of 2, finds 6 characters from index 3
    // on, and is cut at 3 + 4 = 7 to "ab\ncdef". Lines after the long one go too, since truncate
    // drops everything behind the cut.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        // The last line may lack a newline; start then becomes size + 1, which ends the loop as
        // well.
        if (end < 0) end = text.size();
        if (end - start > ExchangeWindow::previewLineCharacters) {
            qsizetype cut = start + ExchangeWindow::previewLineCharacters;
            // Characters are UTF-16 units here. A cut between the halves of a surrogate pair would
            // leave a broken character at the end, so it moves back by one and drops the pair
            // whole.
            if (text.at(cut - 1).isHighSurrogate()) --cut;
            text.truncate(cut);
            return true;
        }
        start = end + 1;
    }
    return false;
}

QString outcomeText(ExchangeOutcome outcome) {
    switch (outcome) {
        case ExchangeOutcome::None:
            return QStringLiteral("No exchange yet: Execute sends one.");
        case ExchangeOutcome::Refused:
            return QStringLiteral("Not sent: the address or the request was refused.");
        case ExchangeOutcome::NotReached:
            return QStringLiteral("Failed: the service was not reached or the transfer broke off.");
        case ExchangeOutcome::NotWellFormed:
            return QStringLiteral("Answered, but the answer is not well-formed XML.");
        case ExchangeOutcome::OutOfBudget:
            return QStringLiteral("Stopped: the answer went past a limit of time or size.");
        case ExchangeOutcome::Answered:
            return QStringLiteral("Answered: the tree shows the answer.");
    }
    return {};
}

QString charsetText(const ExchangeRecord& record) {
    const QString name = fromUtf8(record.charset);
    switch (record.charsetSource) {
        case CharsetSource::None:
            return {};
        case CharsetSource::ByteOrderMark:
            return name + QStringLiteral(", from the byte order mark");
        case CharsetSource::Header:
            return name + QStringLiteral(", from the Content-Type header");
        case CharsetSource::Declaration:
            return name + QStringLiteral(", from the XML declaration");
        case CharsetSource::Default:
            return name + QStringLiteral(", the default (nothing named one)");
    }
    return name;
}

QString headerLines(const std::vector<std::pair<std::string, std::string>>& headers) {
    QString lines;
    for (const auto& [name, value] : headers)
        lines += fromUtf8(name) + QStringLiteral(": ") + fromUtf8(value) + QLatin1Char('\n');
    return lines;
}

// The default for askSavePath_. Whatever takes its place must likewise return an empty path when
// no file is chosen, since save takes that as a cancel.
QString askWithFileDialog(QWidget* parent, const QString& title, const QString& suggestedName) {
    return QFileDialog::getSaveFileName(parent, title, suggestedName);
}

}  // namespace

// Qt::Window makes this a window of its own although it has a parent, which still deletes it. Many
// widgets below are made without a parent: the layout, tab widget or scroll area they are put into
// sees to their ownership.
ExchangeWindow::ExchangeWindow(const VerificationState& state, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), askSavePath_(askWithFileDialog) {
    setObjectName(QStringLiteral("ExchangeWindow"));
    setWindowTitle(QStringLiteral("Pelmatic - Exchange"));
    setAccessibleName(QStringLiteral("The last exchange"));
    resize(720, 560);

    // Inside a scroll area, so that the window fits a small screen at a high scale too.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("exchangeScroll"));
    // The content follows the window's size while there is room and stops at its minimum size,
    // below which scroll bars appear.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    endpoint_ = addField(form, "exchangeEndpoint", QStringLiteral("&Endpoint"));
    started_ = addField(form, "exchangeStarted", QStringLiteral("Started"));
    elapsed_ = addField(form, "exchangeElapsed", QStringLiteral("Elapsed"));
    status_ = addField(form, "exchangeStatus", QStringLiteral("HTTP status"));
    outcome_ = addField(form, "exchangeOutcome", QStringLiteral("Outcome"));
    message_ = addView("exchangeMessage", QStringLiteral("Message"));
    // Has to follow addView, which turns wrapping off.
    message_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Room for three lines of the window's font plus 12 pixels: a line spacing of 16 gives 60.
    message_->setFixedHeight(fontMetrics().lineSpacing() * 3 + 12);
    form->addRow(QStringLiteral("Message"), message_);

    tabs_ = new QTabWidget(content);
    tabs_->setObjectName(QStringLiteral("exchangeTabs"));
    tabs_->setAccessibleName(QStringLiteral("Request and answer"));
    layout->addWidget(tabs_, 1);

    auto* requestPage = new QWidget;
    auto* requestLayout = new QVBoxLayout(requestPage);
    auto* requestForm = new QFormLayout;
    requestLayout->addLayout(requestForm);
    requestSize_ = addField(requestForm, "requestSize", QStringLiteral("Size"));
    requestHeaders_ = addView("requestHeaders", QStringLiteral("Request headers"));
    requestHeaders_->setFixedHeight(fontMetrics().lineSpacing() * 3 + 12);
    requestForm->addRow(QStringLiteral("Headers"), requestHeaders_);
    request_ = addView("requestText", QStringLiteral("Request as posted"));
    requestLayout->addWidget(request_, 1);
    requestPreview_ = new QLabel;
    requestPreview_->setObjectName(QStringLiteral("requestPreviewNote"));
    requestLayout->addWidget(requestPreview_);
    tabs_->addTab(requestPage, QStringLiteral("&Request"));

    auto* answerPage = new QWidget;
    auto* answerLayout = new QVBoxLayout(answerPage);
    auto* answerForm = new QFormLayout;
    answerLayout->addLayout(answerForm);
    answerHeaders_ = addView("answerHeaders", QStringLiteral("Answer headers as received"));
    answerHeaders_->setFixedHeight(fontMetrics().lineSpacing() * 5 + 12);
    answerForm->addRow(QStringLiteral("Headers"), answerHeaders_);
    answerSize_ = addField(answerForm, "answerSize", QStringLiteral("Size on the wire"));
    charset_ = addField(answerForm, "answerCharset", QStringLiteral("Charset"));
    answer_ = addView("answerText", QStringLiteral("Answer as decoded"));
    answerLayout->addWidget(answer_, 1);
    answerPreview_ = new QLabel;
    answerPreview_->setObjectName(QStringLiteral("answerPreviewNote"));
    answerLayout->addWidget(answerPreview_);
    tabs_->addTab(answerPage, QStringLiteral("&Answer"));

    indent_ = new QCheckBox(QStringLiteral("&Indent for reading"), content);
    indent_->setObjectName(QStringLiteral("indentForReading"));
    indent_->setToolTip(
        QStringLiteral("Changes the view only: Copy and Save as… give the "
                       "texts exactly as they were."));
    layout->addWidget(indent_);
    // The signal's new state is dropped, because showTexts takes no argument and reads the box
    // itself. Only the two texts depend on it, so the other fields are left alone.
    connect(indent_, &QCheckBox::toggled, this, &ExchangeWindow::showTexts);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    copyRequest_ = addButton(buttons, "copyRequest", QStringLiteral("&Copy request"));
    saveRequest_ = addButton(buttons, "saveRequest", QStringLiteral("&Save request as…"));
    copyCurl_ = addButton(buttons, "copyAsCurl", QStringLiteral("Copy as c&url"));
    copyAnswer_ = addButton(buttons, "copyAnswer", QStringLiteral("Co&py answer"));
    saveAnswer_ = addButton(buttons, "saveAnswer", QStringLiteral("Sa&ve answer as…"));
    buttons->addStretch();
    QPushButton* close = addButton(buttons, "closeExchange", QStringLiteral("Close"));
    connect(copyRequest_, &QPushButton::clicked, this, &ExchangeWindow::copyRequest);
    connect(saveRequest_, &QPushButton::clicked, this, &ExchangeWindow::saveRequest);
    connect(copyCurl_, &QPushButton::clicked, this, &ExchangeWindow::copyAsCurl);
    connect(copyAnswer_, &QPushButton::clicked, this, &ExchangeWindow::copyAnswer);
    connect(saveAnswer_, &QPushButton::clicked, this, &ExchangeWindow::saveAnswer);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Escape closes it, as it closes a dialog.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // Comes last because refresh writes to the fields, views, notes and buttons made above and
    // reads the check box.
    refresh();
}

// The buddy lets a label's mnemonic, where it has one, move the focus to the field: Alt+E for
// "&Endpoint". Adding the row hands both widgets to the form's parent.
QLineEdit* ExchangeWindow::addField(QFormLayout* form, const char* name, const QString& label) {
    auto* field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    field->setReadOnly(true);
    auto* caption = new QLabel(label);
    caption->setBuddy(field);
    // The marker is removed from a copy, so "&Endpoint" is read out as "Endpoint" while the
    // caption keeps its mnemonic.
    field->setAccessibleName(QString(label).remove(QLatin1Char('&')));
    form->addRow(caption, field);
    return field;
}

QPlainTextEdit* ExchangeWindow::addView(const char* name, const QString& accessibleName) {
    auto* view = new QPlainTextEdit;
    view->setObjectName(QString::fromLatin1(name));
    view->setReadOnly(true);
    // Read only, yet the keyboard moves and selects in it, and Tab leaves it.
    view->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    view->setTabChangesFocus(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setAccessibleName(accessibleName);
    return view;
}

QPushButton* ExchangeWindow::addButton(QBoxLayout* row, const char* name, const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

// An answer that is not well-formed XML still counts, so it can be read, copied and saved. One
// that broke off or went past a limit does not, even if some of it arrived.
bool ExchangeWindow::hasAnswer() const {
    const ExchangeOutcome outcome = state_.lastExchange.outcome;
    return outcome == ExchangeOutcome::Answered || outcome == ExchangeOutcome::NotWellFormed;
}

// What saving writes: the decoded text when the body is text, otherwise the bytes as received. The
// view and Copy use receivingxmltext in both cases. The result is a reference into the state,
// which spares copying a large answer but must not be held across a change of the state.
const std::string& ExchangeWindow::answerBytes() const {
    const ExchangeRecord& record = state_.lastExchange;
    return record.bodyIsText ? state_.receivingxmltext : record.responseBytes;
}

// Writes every field, with an empty text where the record has nothing to show, so that no value of
// an earlier exchange stays on view beside the new ones.
void ExchangeWindow::refresh() {
    const ExchangeRecord& record = state_.lastExchange;
    const bool exchanged = record.outcome != ExchangeOutcome::None;
    endpoint_->setText(fromUtf8(record.endpoint));
    // The time is cut to whole milliseconds and shown as local time. This needs the clock behind
    // startedAt to count from the Unix epoch.
    started_->setText(exchanged ? QDateTime::fromMSecsSinceEpoch(
                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                          record.startedAt.time_since_epoch())
                                          .count())
                                      .toString(Qt::ISODateWithMs)
                                : QString());
    elapsed_->setText(exchanged
                          ? QString::number(record.elapsedSeconds, 'f', 6) + QStringLiteral(" s")
                          : QString());
    // A status of 0 or less leaves the field empty; 200 with the phrase OK reads "200 OK".
    status_->setText(record.status > 0 ? QString::number(record.status) + QLatin1Char(' ') +
                                             fromUtf8(record.reasonPhrase)
                                       : QString());
    outcome_->setText(outcomeText(record.outcome));
    message_->setPlainText(fromUtf8(record.failureMessage));

    requestSize_->setText(exchanged ? bytes(record.requestBody.size()) : QString());
    requestHeaders_->setPlainText(headerLines(record.requestHeaders));
    answerHeaders_->setPlainText(fromUtf8(record.responseHeaders));
    answerSize_->setText(hasAnswer() ? bytes(record.wireBytes) : QString());
    charset_->setText(hasAnswer() ? charsetText(record) : QString());
    showTexts();

    // A refused request was composed but not posted, so it can be copied and saved but is not
    // offered as a curl command.
    const bool sent = exchanged && record.outcome != ExchangeOutcome::Refused;
    copyRequest_->setEnabled(exchanged);
    saveRequest_->setEnabled(exchanged);
    copyCurl_->setEnabled(sent);
    copyAnswer_->setEnabled(hasAnswer());
    saveAnswer_->setEnabled(hasAnswer());
}

// Only a bounded beginning of each text is converted, so the cost does not grow with the size of
// the answer. The order of steps matters: the bytes are cut first, the piece is indented next, and
// the line limit comes last, so that one long line broken up by indenting can show more than its
// first stretch.
void ExchangeWindow::showTexts() {
    const auto show = [this](QPlainTextEdit* view, QLabel* note, const std::string& text) {
        const std::string_view start = prefix(text);
        QString shown = fromUtf8(start);
        bool indented = false;
        if (indent_->isChecked()) {
            if (auto laidOut = indentedForReading(shown)) {
                shown = std::move(*laidOut);
                indented = true;
            }
        }
        // boundLines has to stand first: it also shortens shown, and behind the || it would be
        // skipped whenever the byte limit had already cut the text.
        const bool cut = boundLines(shown) || start.size() < text.size();
        view->setPlainText(shown);
        note->setText(!cut ? QString()
                      : indented
                          ? QStringLiteral("Showing the beginning of %1; Copy and Save as… give "
                                           "all of it.")
                                .arg(bytes(text.size()))
                          : QStringLiteral("Showing the beginning of %1; Indent for reading "
                                           "shows more, Copy and Save as… give all of it.")
                                .arg(bytes(text.size())));
        note->setVisible(cut);
    };
    show(request_, requestPreview_, state_.lastExchange.requestBody);
    // Not `hasAnswer() ? text : std::string()`: that would copy the whole answer.
    static const std::string none;
    show(answer_, answerPreview_, hasAnswer() ? state_.receivingxmltext : none);
}

void ExchangeWindow::copyRequest() {
    QApplication::clipboard()->setText(fromUtf8(state_.lastExchange.requestBody));
}

// A body with bytes that are not UTF-8 has already become printf octal escapes in curlCommand,
// 0xFF as \377, so the conversion to QString does not alter it. An empty authorityFile_ adds no
// --cacert option.
void ExchangeWindow::copyAsCurl() {
    const ExchangeRecord& record = state_.lastExchange;
    QApplication::clipboard()->setText(fromUtf8(
        curlCommand(record.endpoint, record.requestHeaders, record.requestBody, authorityFile_)));
}

void ExchangeWindow::copyAnswer() {
    // Asks hasAnswer again, as the button is only as up to date as the last refresh.
    if (hasAnswer()) QApplication::clipboard()->setText(fromUtf8(state_.receivingxmltext));
}

void ExchangeWindow::saveRequest() {
    save(state_.lastExchange.requestBody, QStringLiteral("Save the request as"),
         QStringLiteral("request.xml"));
}

void ExchangeWindow::saveAnswer() {
    if (hasAnswer())
        save(answerBytes(), QStringLiteral("Save the answer as"), QStringLiteral("answer.xml"));
}

void ExchangeWindow::save(const std::string& bytes, const QString& title,
                          const QString& suggestedName) {
    // An empty path means the user cancelled, which ends the save without a message.
    const QString path = askSavePath_(this, title, suggestedName);
    if (path.isEmpty()) return;
    // Written beside the target and renamed over it at the end, so that a failure part-way
    // leaves whatever was there before.
    QSaveFile file(path);
    // commit, which does the renaming, runs only after a successful open and a full write. A short
    // write counts as a failure; file then goes out of scope uncommitted, which discards the
    // temporary file. Without QIODevice::Text, line endings are written as they are.
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) &&
                         file.commit();
    // The two-argument arg fills both places in one pass, so a %1 or %2 inside the path itself is
    // left as it stands.
    if (!written)
        UserMessage::show(this, QStringLiteral("Could not save to %1: %2.\n\nNothing was written.")
                                    .arg(path, file.errorString()));
}

}  // namespace pelmatic
