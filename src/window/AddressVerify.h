#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "exchange/VerificationState.h"
#include "http/HttpRequest.h"
#include "shared/AcceptedEndpoints.h"
#include "shared/InputFieldSet.h"
#include "tree/TreeView.h"
#include "window/WorkerThreadRunner.h"

class QAction;
class QGroupBox;
class QKeySequence;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace pelmatic {

class ExchangeWindow;
class FindBar;
class TreeContextMenu;
class TreeViewModel;

// The program's window: a record's boxes, the endpoint, the answer's tree, Execute, Clear, Exit.
class AddressVerify : public QWidget {
    Q_OBJECT

  public:
    explicit AddressVerify(AcceptedEndpoints endpoints = AcceptedEndpoints::builtIn(),
                           HttpOptions options = {}, QWidget* parent = nullptr);
    ~AddressVerify() override;

    // The request composed from the boxes as they are now.
    std::string CreateSendingXML();
    // Posts to TXTHTTPADDRESS, keeps the answer, rebuilds the tree; elapsed seconds, 0 if refused.
    double VerifyXML(const std::string& sendingxmltext);
    // Rebuilds the tree from the last answer; tells the user when there is none to show.
    void CreateNodes();
    // The text of the last grandchild of the answer's root element named NodeName.
    std::string GetNode(const std::string& NodeName);

    // The window's state, whose two texts are also reachable under their own names below.
    VerificationState& state() { return state_; }
    TreeView& tree() { return tree_; }
    // Whether an exchange is running (the window then takes no command).
    bool isBusy() const { return busy_; }

    // How the program ends when it is closed during an exchange whose work does not stop
    // within WorkerThreadRunner::leaveGrace (a parse); by default the process ends at once.
    void setProgramEnd(WorkerThreadRunner::ProgramEnd programEnd);

    // Opens the window of the last exchange (Ctrl+I), or brings it to the front.
    void showExchange();
    // Opens the find field over the tree (Ctrl+F).
    void openFind();
    // Each made when first asked for: nullptr until then.
    ExchangeWindow* exchangeWindow() const { return exchangeWindow_; }
    FindBar* findBar() const { return findBar_; }

  private:
    // Declared before the references to its members below, so that it exists when they bind.
    VerificationState state_;

  public:
    // The state's last request composed and last answer received, under their own names.
    std::string& sendingxmltext;
    std::string& receivingxmltext;

    QGroupBox* FRMINPUTS;
    QLabel* Label10;
    QLineEdit* TXTHTTPADDRESS;
    QLabel* Label2;
    QLineEdit* TXTCUSTOMERID;
    QLabel* Label3;
    QLineEdit* TXTPHONE;
    QLabel* Label4;
    QLineEdit* TXTNAME;
    QLabel* Label1;
    QLineEdit* TXTCOMPANY;
    QLabel* Label5;
    QLineEdit* TXTADDRESS;
    QLabel* lblAddress2;
    QLineEdit* TXTADDRESS2;
    QLabel* Label11;
    QLineEdit* TXTSUITE;
    QLabel* Label6;
    QLineEdit* TXTCITY;
    QLabel* Label7;
    QLineEdit* TXTSTATE;
    QLabel* Label8;
    QLineEdit* TXTZIP;
    QLabel* Label9;
    QLineEdit* TXTPLUS4;
    QGroupBox* Frame2;
    QTreeView* tvwOutput;
    QPushButton* cmdAddressVerify;
    QPushButton* CmdClear;
    QPushButton* CmdExit;

  public slots:
    void cmdAddressVerify_Click();
    void CmdClear_Click();
    void CmdExit_Click();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    void createControls();
    void setUpTree();
    void createLookingActions();
    void findAgain(bool forward);
    void placeExchangeWindow();
    QAction* addWindowAction(const char* name, const QString& text, const QKeySequence& shortcut);
    void followTreeSettings();
    InputFieldSet inputFields() const;
    void tell(const std::string& message);
    void finishExchange();

    AcceptedEndpoints endpoints_;
    HttpOptions httpOptions_;
    // The store outlives the model that observes it: members go in reverse order.
    TreeView tree_;
    std::unique_ptr<TreeViewModel> model_;
    TreeContextMenu* treeMenu_ = nullptr;
    ExchangeWindow* exchangeWindow_ = nullptr;
    FindBar* findBar_ = nullptr;
    bool fittedWithFrame_ = false;
    std::optional<WorkerThreadRunner> runner_;
    bool busy_ = false;
    bool closeRequested_ = false;
    // Set by a close during an exchange; the transfer on the worker thread reads it.
    std::atomic<bool> cancelExchange_{false};
};

}  // namespace pelmatic
