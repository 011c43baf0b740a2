#include <gtest/gtest.h>

#include "status.h"

namespace {

TEST(SvclientStatus, ReplyStatusesMapToClientCodesAndWin32Numbers) {
  struct Case {
    uint16_t reply;
    uint16_t client;
    uint32_t win32;
  };
  const Case cases[] = {
      {0, 0, 0},     {2, 4, 535},   {3, 4, 535},   {4, 1, 6},         {5, 2, 87},        {6, 5, 14},   {7, 20, 14},
      {9, 14, 1359}, {10, 16, 995}, {18, 18, 120}, {19, 38, 148},     {20, 38, 148},     {1, 7, 1359}, {8, 7, 1359},
      {11, 7, 1359}, {17, 7, 1359}, {21, 7, 1359}, {0x8001, 7, 1359}, {0x8013, 7, 1359},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(svclient::statusFromReply(c.reply), c.client) << c.reply;
    EXPECT_EQ(svclient::win32FromStatus(svclient::statusFromReply(c.reply)), c.win32) << c.reply;
  }
  // The client's own codes.
  const std::pair<uint16_t, uint32_t> own[] = {{6, 65},   {9, 1121}, {13, 1792}, {15, 58}, {3, 1114}, {8, 2250},
                                               {10, 111}, {12, 13},  {21, 110},  {24, 53}, {25, 53},  {99, 1359}};
  for (auto [code, win32] : own)
    EXPECT_EQ(svclient::win32FromStatus(code), win32) << code;
}

}  // namespace
