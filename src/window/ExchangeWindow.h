#pragma once

#include <functional>
#include <string>

#include <QWidget>

#include "exchange/VerificationState.h"

class QBoxLayout;
class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace pelmatic {

// The last exchange of a state, read only: what went and came back, to copy, save, redo by curl.
class ExchangeWindow : public QWidget {
    Q_OBJECT

  public:
    // Asked for a file to save to; an empty answer cancels. The default is the file dialog.
    using SavePathAsker =
        std::function<QString(QWidget* parent, const QString& title, const QString& suggestedName)>;

    // The views show at most this much of a text and of one line; Copy and Save give all.
    static constexpr std::size_t previewBytes = 64 * 1024;
    static constexpr qsizetype previewLineCharacters = 4096;

    explicit ExchangeWindow(const VerificationState& state, QWidget* parent = nullptr);

    // Shows the state's last exchange as it is now.
    void refresh();
    void setSavePathAsker(SavePathAsker asker) { askSavePath_ = std::move(asker); }
    // The authorities' file the exchange trusted, for Copy as curl; empty: the system's.
    void setAuthorityFile(std::string path) { authorityFile_ = std::move(path); }

  public slots:
    void copyRequest();
    void saveRequest();
    void copyAsCurl();
    void copyAnswer();
    void saveAnswer();

  private:
    QLineEdit* addField(QFormLayout* form, const char* name, const QString& label);
    QPlainTextEdit* addView(const char* name, const QString& accessibleName);
    QPushButton* addButton(QBoxLayout* row, const char* name, const QString& text);
    bool hasAnswer() const;
    // The answer's body as it came over the wire.
    const std::string& answerBytes() const;
    void showTexts();
    void save(const std::string& bytes, const QString& title, const QString& suggestedName);

    const VerificationState& state_;
    SavePathAsker askSavePath_;
    std::string authorityFile_;

    QLineEdit* endpoint_;
    QLineEdit* started_;
    QLineEdit* elapsed_;
    QLineEdit* status_;
    QLineEdit* outcome_;
    QPlainTextEdit* message_;
    QTabWidget* tabs_;
    QLineEdit* requestSize_;
    QPlainTextEdit* requestHeaders_;
    QPlainTextEdit* request_;
    QLabel* requestPreview_;
    QPlainTextEdit* answerHeaders_;
    QLineEdit* answerSize_;
    QLineEdit* charset_;
    QPlainTextEdit* answer_;
    QLabel* answerPreview_;
    QCheckBox* indent_;
    QPushButton* copyRequest_;
    QPushButton* saveRequest_;
    QPushButton* copyCurl_;
    QPushButton* copyAnswer_;
    QPushButton* saveAnswer_;
};

}  // namespace pelmatic
