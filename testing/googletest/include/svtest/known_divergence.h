// The marker of a test that pins where we knowingly behave otherwise than the system we
// re-create (for safety or for a sound result): the check holds while we differ, and fails once
// we behave as that system does, so that the marker goes with the change that ended the
// difference. The reason is recorded as the test's property "known_divergence".
#pragma once

#include <gtest/gtest.h>

// `differs`: true while our behaviour is the deliberate one. `reason`: a string literal saying
// what we do instead and why.
#define SV_KNOWN_DIVERGENCE(differs, reason)                            \
  do {                                                                  \
    ::testing::Test::RecordProperty("known_divergence", reason);        \
    EXPECT_TRUE(differs) << "Known divergence no longer holds (" reason \
                            "): drop the marker with the "              \
                            "change that ended it.";                    \
  } while (0)
