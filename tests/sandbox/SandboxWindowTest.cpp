// The window against the sandbox, end to end: a record typed, Execute pressed, and the
// sandbox's answer shown as a tree, over each of the three endpoints.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "MessageBoxCatcher.h"
#include "SandboxFixture.h"
#include "sandbox/SandboxAnswer.h"
#include "window/AddressVerify.h"

namespace pelmatic {
namespace {

TEST(SandboxWindow, ExecuteShowsTheSandboxsAnswerOverEachEndpoint) {
    test::RunningSandbox sandbox;
    HttpOptions options;
    options.caBundlePath = sandbox.authorityFile();
    AddressVerify window(AcceptedEndpoints(sandbox.urls()), options);
    window.show();

    const InputFieldSet record = test::sampleRecord();
    const auto type = [](QLineEdit* box, const std::string& text) {
        box->setText(QString::fromStdString(text));
    };
    type(window.TXTCUSTOMERID, record.customerId);
    for (const std::string& url : sandbox.urls()) {
        SCOPED_TRACE(url);
        // Clear empties the record's boxes and the tree; the record is typed again.
        window.CmdClear_Click();
        type(window.TXTHTTPADDRESS, url);
        type(window.TXTPHONE, record.phone);
        type(window.TXTNAME, record.fullName);
        type(window.TXTCOMPANY, record.company);
        type(window.TXTADDRESS, record.address);
        type(window.TXTCITY, record.city);
        type(window.TXTSTATE, record.state);
        type(window.TXTZIP, record.zip);
        type(window.TXTPLUS4, record.plus4);
        test::MessageBoxCatcher catcher;
        QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton);

        for (const auto& message : catcher.messages()) ADD_FAILURE() << message.text.toStdString();
        const QAbstractItemModel* model = window.tvwOutput->model();
        ASSERT_EQ(model->rowCount(), 1);
        EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("RecordSet"));
        EXPECT_EQ(window.GetNode("FirstName"), "Jane");
        EXPECT_EQ(window.GetNode("PhoneAreaCode"), "217");
        EXPECT_EQ(window.GetNode("AddressStatusCode"), "FormatOK");
        EXPECT_EQ(window.GetNode("AddressErrorString").rfind(sandbox::notVerifiedNotice, 0), 0u);
    }
    EXPECT_EQ(sandbox.logLinesOnceThereAre(3).size(), 3u);
}

}  // namespace
}  // namespace pelmatic
