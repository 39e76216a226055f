// Session tokens: 128 random bits as 32 hex digits, never twice; the form a cookie must have
// before it is looked up; the cookie found among others.

#include <gtest/gtest.h>

#include <set>

#include "web/session_token.h"

namespace {

TEST(SessionToken, IsFreshRandomHexEachTime) {
  std::set<std::string> seen;
  for (int at = 0; at < 1000; ++at) {
    const std::optional<std::string> token = web::NewSessionToken();
    ASSERT_TRUE(token);
    EXPECT_TRUE(web::IsTokenForm(*token)) << *token;
    EXPECT_TRUE(seen.insert(*token).second) << "twice: " << *token;
  }
}

TEST(SessionToken, FormIsThirtyTwoLowerCaseHexDigits) {
  EXPECT_TRUE(web::IsTokenForm("0123456789abcdef0123456789abcdef"));
  for (const char* bad : {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
                          "0123456789abcdef0123456789abcdef0", "0123456789abcdef 123456789abcdef",
                          "../../../../../../../etc/passwd00"}) {
    EXPECT_FALSE(web::IsTokenForm(bad)) << bad;
  }
}

TEST(SessionToken, CookieValueFindsItsNameOnly) {
  EXPECT_EQ(web::CookieValue("qtr57=abc", "qtr57"), "abc");
  EXPECT_EQ(web::CookieValue("other=1; qtr57=abc; x=2", "qtr57"), "abc");
  EXPECT_EQ(web::CookieValue("xqtr57=abc; qtr57x=def", "qtr57"), "");
  EXPECT_EQ(web::CookieValue("", "qtr57"), "");
  EXPECT_EQ(web::CookieValue("qtr57", "qtr57"), "");
}

}  // namespace
