#pragma once
// What the link opener passes on of a mail link. Some mail programs turn an
// "attach" or "attachment" field of a mailto: address into a local file
// attached to the new message, so a link in a reply could send the user's
// files away with one click. Pure; any thread.

#include <string>
#include <string_view>

namespace qb::shell {

// A mailto: address (scheme in any case) keeps only the fields to, cc, bcc,
// subject and body of its query (names compared after percent-decoding,
// without regard to case), in their order and spelling; the "?" goes when no
// field is left, and a fragment ("#" and what follows) goes always. Every
// other address comes back unchanged.
std::string without_mail_attachments(std::string_view url);

}  // namespace qb::shell
