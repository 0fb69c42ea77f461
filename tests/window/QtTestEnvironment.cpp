// One QApplication for all window tests, on the offscreen platform, set up as the program's
// main() does.
#include <csignal>

#include <gtest/gtest.h>

#include <QApplication>

namespace {

class QtTestEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Every server of these tests is on 127.0.0.1; no proxy may be asked.
        qputenv("NO_PROXY", "*");
        qputenv("no_proxy", "*");
        std::signal(SIGPIPE, SIG_IGN);
        app_ = new QApplication(argc_, argv_);
        QApplication::setApplicationName(QStringLiteral("Pelmatic"));
    }

    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    int argc_ = 1;
    char name_[16] = "window_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

}  // namespace
