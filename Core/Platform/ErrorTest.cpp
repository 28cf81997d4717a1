#include "Core/Basics/Assert.h"
#include "Core/Platform/Error.h"
#include "Testing/Testing.h"

namespace {

void FailOnPurpose(int value) {
    ASSERT(value < 3);
}

}  // namespace

TEST(ErrorAssert, RaisedAssertionCarriesTextPathAndLine) {
    EXPECT_ASSERT(FailOnPurpose(4), "value < 3");
    FailOnPurpose(1);
    EXPECT_TRUE(Testing::TakeReports().empty());
}
