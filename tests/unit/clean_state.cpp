// Every test of this binary starts from the state of a new process, whatever
// the tests before it (in any order, in one process) left behind: the system
// calls are the real ones again, and no library, host, stream state, log
// path or report sink is remembered.
#include <gtest/gtest.h>

#include "channel/framing.h"
#include "diag/log.h"
#include "diag/report.h"
#include "host/host_commands.h"
#include "host/host_run.h"
#include "library/host_callback.h"
#include "library/native_library.h"
#include "platform/platform.h"

using namespace quorvane;

namespace {

class CleanState : public ::testing::EmptyTestEventListener {
    // Called before the test's fixture is made.
    void OnTestStart(const ::testing::TestInfo&) override {
        platform::sys = platform::realCalls();
        forgetNativeLibrary();
        installFramePump(processIncomingFrame);
        resetStreamStates();
        forgetLogFilePath();
        reportSink = nullptr;
    }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CleanState);
    return true;
}();

}  // namespace
