// What the link opener passes on of a mail link: the fields that could attach
// a local file are gone, and so is the fragment; the plain ones stay as written.

#include "shell/mail_link.h"

#include <gtest/gtest.h>

namespace qb::shell {
namespace {

TEST(MailLink, KeepsOnlyThePlainFields) {
  struct Case {
    const char* url;
    const char* opened;
  };
  const Case cases[] = {
      {"mailto:a@example.com?attach=/home/u/.ssh/id_rsa", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=Hi&attachment=file:///etc/passwd&body=Text",
       "mailto:a@example.com?subject=Hi&body=Text"},
      {"mailto:?to=a@example.com&cc=b@example.com&bcc=c@example.com&subject=S&body=B",
       "mailto:?to=a@example.com&cc=b@example.com&bcc=c@example.com&subject=S&body=B"},
      // Names in another case or percent-encoded, and fields nobody asked for.
      {"MAILTO:a@example.com?ATTACH=x&%61ttach=y&Attachment=z&Subject=S", "MAILTO:a@example.com?Subject=S"},
      {"mailto:a@example.com?x-attach=f&in-reply-to=%3Cid%3E&body=B", "mailto:a@example.com?body=B"},
      // Values are not names: "attach" inside a body stays.
      {"mailto:a@example.com?body=attach=%2Fetc%2Fpasswd", "mailto:a@example.com?body=attach=%2Fetc%2Fpasswd"},
      {"mailto:a@example.com?attach&subject", "mailto:a@example.com?subject"},
      // The fragment goes, and what hides behind it.
      {"mailto:a@example.com?attach=x#part", "mailto:a@example.com"},
      {"mailto:a@b?subject=hi#&attach=/etc/passwd", "mailto:a@b?subject=hi"},
      {"mailto:a@b?x#?attach=/etc/passwd", "mailto:a@b"},
      {"mailto:a@b#?attach=/etc/passwd", "mailto:a@b"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      // Other schemes pass unchanged.
      {"https://example.com/?attach=x", "https://example.com/?attach=x"},
      {"tel:+1555?attach=x", "tel:+1555?attach=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_mail_attachments(c.url), c.opened) << c.url;
}

}  // namespace
}  // namespace qb::shell
