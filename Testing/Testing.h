// Testing/Testing.h
// The shared test library: assertion capture, clock control and temporary folders.
//
// Every test program starts with the error core set as the client sets it (assert behaviour 2:
// a failed assertion is raised as a C++ exception) and with a report handler that records each
// report's text instead of ending the process.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Error.h"

#include <gtest/gtest.h>

#include <atomic>

#include <string>
#include <vector>

namespace Testing {

// One report as the handler saw it.
struct Report {
    EErrorType type;
    std::string message;
    std::string file;
    u32 line;
    std::string description;
};

// Reports recorded since the last call (from any thread); clears the list.
std::vector<Report> TakeReports();

// Runs the guard path on a raised assertion: the record is reported to the test handler and freed.
void HandleRaised(const ErrorRaised& raised);

// Puts the error core back into the state every test starts in.
void ResetErrorCore();

// While alive, a failed assertion returns to its caller (behaviour 1 with the pass-on
// breakpoint swallowed), for code that cannot let an exception through (destructors).
class CAssertReturns {
public:
    CAssertReturns();
    ~CAssertReturns();
    CAssertReturns(const CAssertReturns&) = delete;
    CAssertReturns& operator=(const CAssertReturns&) = delete;
};

// Checks that exactly one report came, of the given type and text.
::testing::AssertionResult OneReport(const char* expected, EErrorType type = ERROR_TYPE_ASSERTION);

// A clock that moves only when told. Installed while the object lives.
class CFakeClock final : public IClock {
public:
    explicit CFakeClock(u64 monotonicNs = 1000000000ull, i64 wallNs = 1800000000ll * 1000000000ll);
    ~CFakeClock();
    CFakeClock(const CFakeClock&) = delete;
    CFakeClock& operator=(const CFakeClock&) = delete;

    u64 MonotonicNs() override;
    i64 WallNs() override;
    void AdvanceMs(u64 ms);
    void AdvanceNs(u64 ns);
    void SetWallNs(i64 ns);

private:
    std::atomic<u64> m_monotonic;
    std::atomic<i64> m_wall;
    IClock* m_previous;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }          // POSIX path
    std::u16string SystemPath() const;                           // the system's "\" grammar
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::string ReadFile(const std::string& name) const;         // "" when missing
    void WriteFile(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};

}  // namespace Testing

// EXPECT_ASSERT(statement, "condition text"): the statement fails exactly one assertion with that
// text. The assertion is raised as an exception, so the statement does not go on past it.
#define EXPECT_ASSERT(statement, text)                                        \
    do {                                                                      \
        ::Testing::TakeReports();                                             \
        bool raised_ = false;                                                 \
        try {                                                                 \
            statement;                                                        \
        } catch (const ErrorRaised& e_) {                                     \
            raised_ = true;                                                   \
            ::Testing::HandleRaised(e_);                                      \
        }                                                                     \
        EXPECT_TRUE(raised_) << "no assertion raised by: " #statement;       \
        EXPECT_TRUE(::Testing::OneReport(text));                              \
    } while (0)

// EXPECT_ASSERT_RETURNS(statement, "condition text"): as EXPECT_ASSERT, for assertions in code that
// cannot let an exception through; the assertion returns and the statement goes on.
#define EXPECT_ASSERT_RETURNS(statement, text)                                \
    do {                                                                      \
        ::Testing::TakeReports();                                             \
        {                                                                     \
            ::Testing::CAssertReturns returns_;                               \
            statement;                                                        \
        }                                                                     \
        EXPECT_TRUE(::Testing::OneReport(text));                              \
    } while (0)
