// Runs in the sanitizer build: tearing down a JavaScriptCore VM must not stop the program with
// a false undefined-behaviour report (see the sanitizer options in CMakeLists.txt).
#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <memory>

namespace {

TEST(JavaScriptCore, ContextTeardownRunsCleanBesideTheProgramsSharedPointers) {
    auto ours = std::make_shared<int>(1);  // this program's own shared_ptr code is linked in
    for (int i = 0; i < 3; ++i) {
        JSCContext* context = jsc_context_new();
        JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((n) => n * 2).join()", -1);
        ASSERT_TRUE(jsc_value_is_string(value));
        g_object_unref(value);
        g_object_unref(context);  // the last reference: JSC::VM::~VM runs here
    }
    EXPECT_EQ(ours.use_count(), 1);
}

}  // namespace
