/*
 * Tests for the mail composer, which turns recipients, subject, body and attachments into a MIME
 * message file in the outbox or drafts folder under `home_` and reports the result to its delegate
 * on a later clock turn. Each test sets the composer's fields and then sends, saves, cancels or
 * taps a bar button. It drains `clock_` so the delegate's result arrives, then reads the written
 * `.eml` file and splits it with `splitMessage` and `headerValue`, decoding Base64 parts. The last
 * test renders the presented composer as text and as a picture to check where the body sits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "UiTestSupport.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/ui/Label.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Painter.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"

using namespace platform;

namespace {

// Keeps every result in the order it came but only the latest error, and dismisses the composer
// itself as an app's delegate would; the cancel test relies on this dismissal to find nothing
// presented afterwards.
class MailRecorder : public MailComposeViewControllerDelegate {
public:
    std::vector<MailComposeResult> results;
    std::optional<Error> error;
    void mailComposeController(MailComposeViewController& c, MailComposeResult result,
                               const std::optional<Error>& e) override {
        results.push_back(result);
        error = e;
        c.dismissModalViewControllerAnimated(false);
    }
};

// Reads in binary so the message's CRLF line ends reach the checks unchanged.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Header block and body of a message (split at the first empty line).
std::pair<std::string, std::string> splitMessage(const std::string& m) {
    // The header part keeps its last CRLF so `headerValue` finds the end of the last header line.
    // For example "A: b\r\n\r\nbody" gives "A: b\r\n" and "body".
    auto end = m.find("\r\n\r\n");
    return {m.substr(0, end + 2), m.substr(end + 4)};
}

// Takes the first occurrence of "Name: " and returns an empty string when the header is absent.
std::string headerValue(const std::string& headers, const std::string& name) {
    auto start = headers.find(name + ": ");
    if (start == std::string::npos)
        return {};
    // Skips the name, the colon and the space.
    start += name.size() + 2;
    std::string value;
    // Unfold continuation lines.
    while (true) {
        // Every header line ends in CRLF here, since `splitMessage` keeps the last one.
        auto end = headers.find("\r\n", start);
        value += headers.substr(start, end - start);
        // A following line that starts with a space or tab continues the value. "Subject: a\r\n b"
        // becomes "a b": `start` skips the CRLF and that one blank, and a single space joins the
        // pieces.
        if (end + 2 < headers.size() && (headers[end + 2] == ' ' || headers[end + 2] == '\t')) {
            start = end + 3;
            value += " ";
        } else {
            break;
        }
    }
    return value;
}

std::string decodeBase64Block(const std::string& block) {
    auto data = base64Decode(block);
    // A failed decode yields a marker string, so the comparison fails with a readable value
    // instead of stopping the test.
    return data ? std::string(data->begin(), data->end()) : "<undecodable>";
}

class Mail : public uitest::UiTest {
protected:
    // Each test gets a fresh composer and recorder; `clock_` and `home_` come from
    // `uitest::UiTest`.
    std::shared_ptr<MailComposeViewController> composer = MailComposeViewController::create();
    std::shared_ptr<MailRecorder> recorder = std::make_shared<MailRecorder>();

    std::vector<std::filesystem::path> outbox() {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // The `error_code` overload leaves the list empty when the outbox folder was never
        // created, instead of throwing.
        for (auto& e : std::filesystem::directory_iterator(home_ / kOutboxFolderName, ec))
            files.push_back(e.path());
        return files;
    }
};

} // namespace

TEST_F(Mail, SendingWritesAWellFormedMessageWithItsAttachment) {
    composer->setMailComposeDelegate(recorder);
    composer->setSubject("Ferro Wick");
    composer->setBccRecipients({"friends@example.com"});
    composer->setToRecipients({"Ann Example <ann@example.com>", "bob@example.com"});
    composer->setMessageBody("<p>Hello,</p><p>Check out this cool app.</p>", true);
    Data picture{0x89, 'P', 'N', 'G', 0, 1, 2, 3, 0xFF};
    // The MIME type and file name are written exactly as given, even though they disagree; see the
    // Content-Type check below.
    composer->addAttachmentData(picture, "image/jpg", "Default.png");

    EXPECT_TRUE(composer->send());
    // `send` answers at once, but the delegate hears only after the clock is drained.
    EXPECT_TRUE(recorder->results.empty()); // the result comes on a later turn
    clock_.drain();
    ASSERT_EQ(recorder->results, (std::vector<MailComposeResult>{MailComposeResult::Sent}));
    EXPECT_FALSE(recorder->error);
    // Once a result is decided, a second send is refused.
    EXPECT_FALSE(composer->send()); // decided once

    auto files = outbox();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".eml");
    EXPECT_EQ(composer->writtenFile(), files[0]);
    std::string message = readFile(files[0]);
    auto [headers, body] = splitMessage(message);
    // A display name is written quoted, and recipients are joined by ", ".
    EXPECT_EQ(headerValue(headers, "To"), "\"Ann Example\" <ann@example.com>, bob@example.com");
    EXPECT_EQ(headerValue(headers, "Bcc"), "friends@example.com");
    EXPECT_EQ(headerValue(headers, "Subject"), "Ferro Wick");
    EXPECT_EQ(headerValue(headers, "From"), kDefaultSenderAddress);
    EXPECT_EQ(headerValue(headers, "MIME-Version"), "1.0");
    EXPECT_EQ(headerValue(headers, "Date"), "Tue, 14 Nov 2023 22:13:20 +0000"); // the manual clock's date
    EXPECT_FALSE(headerValue(headers, "Message-ID").empty());
    std::string type = headerValue(headers, "Content-Type");
    // `rfind(…, 0) == 0` checks the prefix. The boundary is the text after the first quote, with
    // the closing quote removed by `pop_back`.
    ASSERT_EQ(type.rfind("multipart/mixed; boundary=\"", 0), 0u);
    std::string boundary = type.substr(type.find('"') + 1);
    boundary.pop_back();

    // Every line ends in CRLF and stays within the line limit.
    for (std::size_t pos = 0; pos < message.size();) {
        auto end = message.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - pos, 78u);
        EXPECT_EQ(message.substr(pos, end - pos).find('\n'), std::string::npos);
        pos = end + 2;
    }

    // Two parts: the HTML body and the attachment, each Base64 encoded.
    std::vector<std::string> parts;
    std::string delimiter = "--" + boundary + "\r\n";
    // A part runs from after its opening delimiter to the next "\r\n--boundary". The +2 keeps the
    // part's final CRLF for `splitMessage`. The closing "--boundary--" does not match `delimiter`,
    // so the loop ends there.
    for (auto pos = body.find(delimiter); pos != std::string::npos;) {
        auto next = body.find("\r\n--" + boundary, pos + delimiter.size());
        parts.push_back(body.substr(pos + delimiter.size(), next - pos - delimiter.size() + 2));
        pos = body.find(delimiter, next);
    }
    EXPECT_NE(body.find("--" + boundary + "--\r\n"), std::string::npos);
    ASSERT_EQ(parts.size(), 2u);
    auto [bodyHeaders, bodyContent] = splitMessage(parts[0]);
    EXPECT_EQ(headerValue(bodyHeaders, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(decodeBase64Block(bodyContent), "<p>Hello,</p><p>Check out this cool app.</p>");
    auto [fileHeaders, fileContent] = splitMessage(parts[1]);
    EXPECT_EQ(headerValue(fileHeaders, "Content-Type"), "image/jpg; name=\"Default.png\"");
    EXPECT_EQ(headerValue(fileHeaders, "Content-Disposition"), "attachment; filename=\"Default.png\"");
    EXPECT_EQ(decodeBase64Block(fileContent), std::string(picture.begin(), picture.end()));
}

TEST_F(Mail, HeaderValuesCannotInjectHeadersAndNonAsciiIsEncoded) {
    // The CR and LF in the subject each become one space, which gives the two spaces expected
    // below. No line may start with "Bcc:".
    composer->setSubject("Hi\r\nBcc: victim@example.com");
    composer->setToRecipients({"ann@example.com"});
    composer->setMessageBody("plain", false);
    auto [headers, body] = splitMessage(composer->composeMessage());
    EXPECT_EQ(headerValue(headers, "Subject"), "Hi  Bcc: victim@example.com");
    EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos);
    // A body passed with `false` is sent as plain text.
    EXPECT_EQ(headerValue(headers, "Content-Type"), "text/plain; charset=utf-8");

    composer->setSubject("Grüße aus Köln");
    auto [encoded, unused] = splitMessage(composer->composeMessage());
    std::string subject = headerValue(encoded, "Subject");
    // An encoded word is "=?UTF-8?B?" (10 characters), then Base64, then "?=" (2 characters), so
    // `substr(10, size - 12)` is the payload.
    ASSERT_EQ(subject.rfind("=?UTF-8?B?", 0), 0u);
    EXPECT_EQ(decodeBase64Block(subject.substr(10, subject.size() - 12)), "Grüße aus Köln");
}

TEST_F(Mail, BadRecipientsAndAMissingMailSetupFail) {
    struct Case {
        const char* name;
        std::vector<std::string> to;
        bool canSend;
    };
    // The first three cases fail on the recipients while sending is allowed; the last fails only
    // because mail is reported as not set up.
    const Case cases[] = {
        {"not an address", {"friends at example"}, true},
        {"line break inside", {"a@example.com\r\nBcc: b@example.com"}, true},
        {"no recipients", {}, true},
        {"mail not set up", {"ann@example.com"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mail = MailComposeViewController::create();
        auto rec = std::make_shared<MailRecorder>();
        mail->setMailComposeDelegate(rec);
        mail->setToRecipients(c.to);
        // This switch is global to the composer class, so each case sets it back to true at its
        // end.
        MailComposeViewController::setCanSendMailForTesting(c.canSend);
        EXPECT_EQ(MailComposeViewController::canSendMail(), c.canSend);
        mail->send();
        clock_.drain();
        ASSERT_EQ(rec->results, (std::vector<MailComposeResult>{MailComposeResult::Failed}));
        ASSERT_TRUE(rec->error);
        EXPECT_EQ(rec->error->domain, kMailComposeErrorDomain);
        EXPECT_EQ(rec->error->code, kMailComposeErrorSendFailed);
        MailComposeViewController::setCanSendMailForTesting(true);
    }
    // No failing case may leave a file behind.
    EXPECT_TRUE(outbox().empty());
}

TEST_F(Mail, PresentedModallyTheUserCanCancelOrSendFromItsBar) {
    auto window = makeKeyWindow();
    auto root = std::make_shared<ViewController>();
    auto nav = NavigationController::create(root);
    window->setRootViewController(nav);
    composer->setMailComposeDelegate(recorder);
    composer->setSubject("Ferro Wick");
    composer->setToRecipients({"ann@example.com"});
    composer->navigationBar().setTintColor(Color::grayColor());
    root->presentModalViewController(composer, true);
    // Advancing by the transition's duration puts the composer fully on screen before it is
    // rendered and tapped.
    clock_.advance(kModalTransitionDuration);

    auto screen = TextRenderer::renderScreen();
    EXPECT_NE(screen.find("Subject: Ferro Wick"), std::string::npos);
    EXPECT_NE(screen.find("[Send]"), std::string::npos);
    // Tapping Cancel reports Cancelled, and the recorder's dismissal removes the composer.
    EXPECT_TRUE(HitTesting::tap("Cancel"));
    clock_.drain();
    EXPECT_EQ(recorder->results, (std::vector<MailComposeResult>{MailComposeResult::Cancelled}));
    EXPECT_EQ(nav->presentedViewController(), nullptr); // the delegate dismissed it
    EXPECT_TRUE(outbox().empty());
}

// A draft needs no recipients: only a subject is set, and saving reports Saved.
TEST_F(Mail, SavingADraftWritesIntoDrafts) {
    composer->setMailComposeDelegate(recorder);
    composer->setSubject("later");
    EXPECT_TRUE(composer->saveDraft());
    clock_.drain();
    EXPECT_EQ(recorder->results, (std::vector<MailComposeResult>{MailComposeResult::Saved}));
    ASSERT_TRUE(composer->writtenFile());
    EXPECT_EQ(composer->writtenFile()->parent_path(), home_ / kDraftsFolderName);
}

// The body reads on right under the subject, on the phone and on the tablet alike, however
// much taller the tablet's form is than the text: on the text screen, and in the picture, where
// its first line's ink starts within a header line of the subject line's bottom.
TEST_F(Mail, TheBodyStartsRightUnderTheSubjectOnEveryScreen) {
    for (auto profile : {DeviceProfile::Phone, DeviceProfile::Tablet}) {
        SCOPED_TRACE(profile == DeviceProfile::Phone ? "phone" : "tablet");
        // The profile is changed before the window is made, so the whole layout follows it.
        Device::setProfile(profile);
        auto window = makeKeyWindow();
        auto root = std::make_shared<ViewController>();
        window->setRootViewController(NavigationController::create(root));
        auto shown = MailComposeViewController::create();
        shown->setMailComposeDelegate(recorder);
        shown->setSubject("Ferro Wick");
        shown->setMessageBody("<p>Hello,</p><p>Check out this cool app.</p><p>\n\nThanks.</p>", true);
        root->presentModalViewController(shown, false);

        // The text screen: the body's first row follows the subject's, a blank row between at most.
        const std::string text = TextRenderer::renderScreen();
        // The zero-based row of the first match, counted as newlines before it; -1 when the text
        // is absent.
        auto rowOf = [&](std::string_view what) {
            auto at = text.find(what);
            return at == std::string::npos ? -1
                                           : int(std::count(text.begin(), text.begin() + long(at), '\n'));
        };
        ASSERT_GE(rowOf("Subject: Ferro Wick"), 0) << text;
        ASSERT_GE(rowOf("Hello,"), 0) << text;
        // At most one blank row may lie between the subject row and the body's first row.
        EXPECT_LE(rowOf("Hello,") - rowOf("Subject: Ferro Wick"), 2) << text;

        // The picture: the body's ink begins just under the subject's line.
        std::shared_ptr<View> subject, body;
        // The subject and body labels are found by the start of their text among the drawn views.
        for (const auto& v : HitTesting::drawnViews(*window))
            if (auto label = std::dynamic_pointer_cast<Label>(v)) {
                if (label->text().starts_with("Subject:"))
                    subject = v;
                else if (label->text().starts_with("Hello,"))
                    body = v;
            }
        ASSERT_TRUE(subject && body);
        // Rendering with and without the body makes the first differing pixel row the top of the
        // body's own ink, whatever the background looks like.
        const Bitmap with = Painter::renderScreen();
        body->setHidden(true);
        const Bitmap without = Painter::renderScreen();
        body->setHidden(false);
        int inkTop = -1;
        for (int y = 0; y < with.height && inkTop < 0; ++y)
            for (int x = 0; x < with.width; ++x)
                if (with.pixel(x, y) != without.pixel(x, y)) {
                    inkTop = y;
                    break;
                }
        ASSERT_GE(inkTop, 0) << "the body draws nothing";
        // Converting to `nullptr` gives the subject's frame in window coordinates, the same frame
        // the screen picture uses.
        const double subjectBottom = subject->convertRectTo(subject->bounds(), nullptr).maxY();
        EXPECT_GE(inkTop, subjectBottom) << "the body runs into the subject";
        EXPECT_LE(inkTop - subjectBottom, 24) << "the body's first line starts " << inkTop - subjectBottom
                                              << " points under the subject's line";

        // Cancelling closes the composer through the recorder before the next profile's window is
        // made.
        EXPECT_TRUE(shown->cancel());
        clock_.drain();
    }
}
