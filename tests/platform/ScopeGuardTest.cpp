/*
 * Checks the two guards in platform/ScopeGuard.h. ScopeExit runs its action whenever its scope
 * ends, and ScopeFail runs only when an exception leaves its own scope. A guard's action that
 * throws never escapes its destructor.
 */
#include "platform/ScopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(ScopeGuard, ExitRunsOnEveryPathFailOnlyWhenAnErrorLeaves)
{
    std::string trail;
    // Guards are destroyed in reverse order of construction, so on a throw the undo action runs
    // before the exit action, giving "undo;exit;".
    auto run = [&](bool fail) {
        const platform::ScopeExit exit([&] { trail += "exit;"; });
        const platform::ScopeFail undo([&] { trail += "undo;"; });
        if (fail) {
            throw std::runtime_error("falha");
        }
    };
    run(false);
    EXPECT_EQ(trail, "exit;");
    trail.clear();
    EXPECT_THROW(run(true), std::runtime_error);
    EXPECT_EQ(trail, "undo;exit;");
}

TEST(ScopeGuard, AnErrorAlreadyLeavingDoesNotCountAsAFailureOfTheInnerScope)
{
    // A guard made while an earlier error unwinds (in a destructor, say) keeps its own count.
    bool undone = false;
    struct Unwinder
    {
        bool* Undone;
        ~Unwinder()
        {
            const platform::ScopeFail inner([this] { *Undone = true; });
        }
    };
    EXPECT_THROW(
        {
            Unwinder unwinder {&undone};
            throw std::runtime_error("fora");
        },
        std::runtime_error);
    // Unwinder's destructor runs while the outer error unwinds, but the inner guard's own scope
    // ends normally, so its action must not run.
    EXPECT_FALSE(undone);
}

TEST(ScopeGuard, AFailingActionNeverThrowsFromTheDestructor)
{
    EXPECT_NO_THROW({ const platform::ScopeExit exit([] { throw std::runtime_error("ação"); }); });
}
