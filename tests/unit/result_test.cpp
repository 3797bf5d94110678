/*
 * Checks that TRY either yields the value of a Result or leaves the surrounding function with the
 * error text unchanged. Helpers that fail on demand feed it inside functions returning a Result or
 * a Status. Counted and a unique_ptr show that the value is moved and not copied.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vornel {
namespace {

// Counts how it was passed along, to show that TRY hands the value on without copying it.
struct Counted {
    Counted() = default;
    // A new object takes over the counts so far and adds its own step, so the last one tells the
    // whole history.
    Counted(const Counted& other) : copies(other.copies + 1), moves(other.moves) {}
    Counted(Counted&& other) noexcept : copies(other.copies), moves(other.moves + 1) {}
    int copies = 0;
    int moves = 0;
};

Result<int> number_or(bool fail, int value) {
    if (fail) return make_error("数字读不出来");
    return value;
}

Status check(bool fail) {
    if (fail) return make_error("检查未通过");
    return {};
}

// Runs each step in turn; `reached` names the steps that ran, so an early return shows.
Result<std::string> two_steps(bool first_fails, bool second_fails, std::vector<std::string>& reached) {
    // Without a failure the 20 comes through and "21" is returned. An error goes from a
    // Result<int> into a Result<std::string>, so the text has to pass independently of the value
    // type.
    const int first = TRY(number_or(first_fails, 20));
    reached.push_back("first");
    TRY(check(second_fails));
    reached.push_back("second");
    return std::to_string(first + 1);
}

TEST(Try, YieldsTheValueOrReturnsTheFirstErrorUnchanged) {
    struct Case {
        bool first_fails, second_fails;
        const char* value_or_error;
        std::vector<std::string> reached;
    };
    // In the last case both steps would fail, yet `reached` stays empty and the first text comes
    // back: the second step was not run.
    const Case cases[] = {
        {false, false, "21", {"first", "second"}},
        {true, false, "数字读不出来", {}},
        {false, true, "检查未通过", {"first"}},
        {true, true, "数字读不出来", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value_or_error);
        std::vector<std::string> reached;
        const auto result = two_steps(c.first_fails, c.second_fails, reached);
        EXPECT_EQ(result ? *result : result.error(), c.value_or_error);
        EXPECT_EQ(result.ok(), !c.first_fails && !c.second_fails);
        EXPECT_EQ(reached, c.reached);
    }
}

TEST(Try, PassesAStatusErrorUpFromAFunctionThatReturnsAStatus) {
    const auto both = [](bool first_fails, bool second_fails) -> Status {
        TRY(check(first_fails));
        // The value 1 is dropped here; used as a statement, TRY just passes errors on.
        TRY(number_or(second_fails, 1));
        return {};
    };
    EXPECT_TRUE(both(false, false));
    EXPECT_EQ(both(true, false).error(), "检查未通过");
    EXPECT_EQ(both(false, true).error(), "数字读不出来");
}

TEST(Try, MovesTheValueOutWithoutCopying) {
    const auto counted = []() -> Result<Counted> {
        Counted value = TRY(Result<Counted>(Counted{}));
        return value;
    }();
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->copies, 0);
    // The exact number depends on how Result stores and returns its value, so it is not fixed
    // here.
    EXPECT_GT(counted->moves, 0);

    // A type that cannot be copied at all comes through too.
    const auto owned = []() -> Result<int> {
        std::unique_ptr<int> pointer = TRY(Result<std::unique_ptr<int>>(std::make_unique<int>(7)));
        return *pointer;
    }();
    EXPECT_EQ(owned.value(), 7);
}

}  // namespace
}  // namespace vornel
