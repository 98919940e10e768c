// Initialises the wxWidgets base library once for a whole test
// program (the program's main comes from gtest_main, so the initialiser
// rides on a global test environment registered from a static object).
#include <memory>

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        initializer_ = std::make_unique<wxInitializer>();
        ASSERT_TRUE(initializer_->IsOk()) << "wxWidgets could not be initialised";
        // Log records go to stderr unless a test installs its own target.
        delete wxLog::SetActiveTarget(new wxLogStderr());
    }
    void TearDown() override {
        delete wxLog::SetActiveTarget(nullptr);
        initializer_.reset();
    }

private:
    std::unique_ptr<wxInitializer> initializer_;
};

const ::testing::Environment* const gWxEnvironment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace
