// Result, SV_TRY, the scope exit, the export guard and the process state.
#include "plat/result.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plat/export_guard.h"
#include "plat/process_state.h"
#include "plat/scope_exit.h"

namespace {

plat::Result<int> parsePositive(int x) {
  if (x <= 0)
    return plat::fail(plat::err::kInvalidParameter);
  return x;
}

plat::Result<std::string> describe(int x) {
  int v = SV_TRY(parsePositive(x));
  return std::to_string(v * 2);
}

plat::Result<void> check(int x) {
  SV_TRY(parsePositive(x));
  return {};
}

TEST(Result, CarriesAValueOrTheErrorThroughSvTry) {
  auto good = describe(21);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "42");
  EXPECT_EQ(good.error(), plat::err::kSuccess);

  auto bad = describe(-1);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), plat::err::kInvalidParameter);
  EXPECT_EQ(bad.valueOr("none"), "none");

  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).error(), plat::err::kInvalidParameter);
  EXPECT_EQ(plat::fromStatus(plat::err::kAccessDenied).error(), plat::err::kAccessDenied);
  // A failure built from "success" still fails, so it can never pass for a value.
  EXPECT_FALSE(plat::Result<int>(plat::Error{plat::err::kSuccess}).ok());
}

TEST(ExportGuard, TurnsExceptionsIntoStatuses) {
  EXPECT_EQ(plat::guardExport(1, 2, [] { return 0; }), 0);
  EXPECT_EQ(plat::guardExport(1, 2, []() -> int { throw std::bad_alloc(); }), 2);
  EXPECT_EQ(plat::guardExport(1, 2, []() -> int { throw std::runtime_error("x"); }), 1);
  EXPECT_EQ(plat::guardExport(7, []() -> int { throw std::bad_alloc(); }), 7);
  bool ran = false;
  plat::guardExportVoid([&] {
    ran = true;
    throw 3;
  });
  EXPECT_TRUE(ran);
}

TEST(ExportGuard, LeavesTheLastErrorOfAWin32ShapedExport) {
  struct Case {
    void (*body)();
    uint32_t lastError;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, plat::err::kNotEnoughMemory},
      {[] { throw std::runtime_error("x"); }, plat::err::kGenFailure},
  };
  for (const Case& c : cases) {
    plat::setLastError(plat::err::kSuccess);
    EXPECT_EQ(plat::guardWin32Export(0,
                                     [&] {
                                       c.body();
                                       return 1;
                                     }),
              0);
    EXPECT_EQ(plat::lastError(), c.lastError);
  }
  plat::setLastError(plat::err::kAccessDenied);
  EXPECT_EQ(plat::guardWin32Export(0, [] { return 7; }), 7);
  EXPECT_EQ(plat::lastError(), plat::err::kAccessDenied);  // a body that returns is left alone
}

TEST(ScopeExit, RunsUnlessReleased) {
  int runs = 0;
  {
    auto a = plat::onScopeExit([&] { ++runs; });
    auto b = plat::onScopeExit([&] { runs += 10; });
    b.release();
  }
  EXPECT_EQ(runs, 1);
}

struct CountedState {
  static inline std::atomic<int> made{0};
  CountedState() { ++made; }
  int value = 0;
};

TEST(ProcessState, IsMadeOnceWhateverTheNumberOfThreadsThatAskForIt) {
  std::vector<std::thread> threads;
  std::vector<CountedState*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &plat::processState<CountedState>(); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(CountedState::made.load(), 1);
  for (CountedState* s : seen)
    EXPECT_EQ(s, &plat::processState<CountedState>());
  plat::processState<CountedState>().value = 5;
  EXPECT_EQ(plat::processState<CountedState>().value, 5);
}

}  // namespace
