// The image tests, the https link mismatch and the recipient in the subject, evaluated on small mails.
#include "images.h"
#include "ruleparser.h"
#include "scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

using namespace spamengine;

namespace {

// Writes the high byte first, the order PNG and JPEG use: 1024 is 0x0400 and becomes 04 00. A
// value above 0xFFFF loses its upper bits in the cast, so callers stay within 16 bits.
std::string big16(unsigned v) {
    // The braces pick the string constructor that takes a list of characters, so a zero byte is
    // kept and doesn't end the string.
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
// The upper half goes through big16 before the lower half: 640 becomes 00 00 02 80.
std::string big32(uint32_t v) {
    return big16(v >> 16) + big16(v & 0xFFFF);
}
// GIF stores its numbers with the low byte first, the reverse of big16: 500 is 0x01F4 and becomes
// F4 01.
std::string little16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// Thirteen bytes in all: six of signature, width at offset 6, height at offset 8, then three more.
// The length passed for the last three is needed because the literal holds zero bytes, at which a
// plain C string would end.
std::string gif(unsigned width, unsigned height, const char* version = "GIF89a") {
    return std::string(version) + little16(width) + little16(height) + std::string("\xF7\x00\x00", 3);
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
// The length field counts the data alone, not the type or the checksum. The four bytes "CRC!"
// merely fill the checksum's place, so a pngSize that verified checksums would fail the cases that
// expect a size.
std::string pngChunk(const std::string& type, const std::string& data) {
    return big32(static_cast<uint32_t>(data.size())) + type + data + "CRC!";
}
// The header data is 4 + 4 + 5 = 13 bytes, the one length PNG allows for IHDR. No image data
// follows, since a size must be found from the header alone.
std::string png(unsigned width, unsigned height) {
    return kPngSignature +
           pngChunk("IHDR", big32(width) + big32(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
           pngChunk("IEND", "");
}

// Unlike in a PNG chunk, the length field counts its own two bytes, but not the two of the marker:
// 65 bytes of data are announced as 67.
std::string jpegSegment(unsigned marker, const std::string& data) {
    return std::string{'\xFF', static_cast<char>(marker)} + big16(static_cast<unsigned>(data.size() + 2)) +
           data;
}
// JPEG stores the height before the width, so the parameters are written in swapped order:
// frame(1024, 768) gives 03 00 and then 04 00. A reader that mixes the two up fails the baseline
// case.
std::string frame(unsigned width, unsigned height) {
    return std::string("\x08", 1) + big16(height) + big16(width) + std::string("\x03\x01\x22\x00", 4);
}
// The start marker and the JFIF segment take 2 + 18 = 20 bytes before the given segments. The case
// of a cut frame relies on this number when it keeps the first 20 bytes and appends half a frame
// of its own.
std::string jpeg(const std::string& segments) {
    return std::string("\xFF\xD8", 2) +
           jpegSegment(0xE0, std::string("JFIF\0\x01\x02\0\0\x01\0\x01\0\0", 14)) + segments +
           std::string("\xFF\xD9", 2);
}

// The reader is a plain function pointer, so one table can drive the readers of all three formats.
struct SizeCase {
    const char* label;
    std::string data;
    std::optional<ImageSize> (*reader)(std::string_view);
    unsigned width, height; // 0, 0: no size
};

TEST(SpamImageSizes, HeadersGiveTheirSizeAndNothingElse) {
    // A valid 13-byte header for the PNG cases that are put together by hand. The wrong-length
    // case appends one byte to make it 14.
    const std::string ihdr = big32(640) + big32(480) + std::string(5, '\0');
    // The cuts fall inside the size fields. Nine bytes of a GIF hold the width and one of the two
    // height bytes; twenty bytes of a PNG are signature 8, length 4, type 4 and width 4, so the
    // height is gone. In the JPEG cases a segment length of 1 is impossible, as the field itself
    // takes 2, and start-of-scan (0xDA) ends the search, so a frame after it doesn't count.
    const SizeCase cases[] = {
        {"gif89a", gif(500, 400), gifSize, 500, 400},
        {"gif87a", gif(3, 7, "GIF87a"), gifSize, 3, 7},
        {"gif of another version", gif(500, 400, "GIF88a"), gifSize, 0, 0},
        {"gif without a width", gif(0, 400), gifSize, 0, 0},
        {"gif cut in its size", gif(500, 400).substr(0, 9), gifSize, 0, 0},
        {"png", png(640, 480), pngSize, 640, 480},
        {"png with a chunk before its header",
         kPngSignature + pngChunk("tEXt", "k\0v") + pngChunk("IHDR", ihdr), pngSize, 640, 480},
        {"png header of the wrong length", kPngSignature + pngChunk("IHDR", ihdr + "x"), pngSize, 0, 0},
        {"png cut in its header", (kPngSignature + pngChunk("IHDR", ihdr)).substr(0, 20), pngSize, 0, 0},
        {"png chunk longer than the data",
         kPngSignature + big32(0xFFFFFFF0) + "tEXt" + pngChunk("IHDR", ihdr), pngSize, 0, 0},
        {"png ending before its header", kPngSignature + pngChunk("IEND", "") + pngChunk("IHDR", ihdr),
         pngSize, 0, 0},
        {"not a png", "\x89PNX\r\n\x1a\n" + pngChunk("IHDR", ihdr), pngSize, 0, 0},
        {"baseline jpeg", jpeg(jpegSegment(0xDB, std::string(65, 'q')) + jpegSegment(0xC0, frame(1024, 768))),
         jpegSize, 1024, 768},
        {"progressive jpeg", jpeg(jpegSegment(0xC2, frame(20, 10))), jpegSize, 20, 10},
        {"a table before the frame",
         jpeg(jpegSegment(0xC4, std::string(30, 'h')) + jpegSegment(0xC1, frame(5, 6))), jpegSize, 5, 6},
        {"image data before any frame", jpeg(jpegSegment(0xDA, "xx") + jpegSegment(0xC0, frame(5, 6))),
         jpegSize, 0, 0},
        {"a segment shorter than its length field",
         jpeg(std::string("\xFF\xE1\x00\x01", 4) + jpegSegment(0xC0, frame(5, 6))), jpegSize, 0, 0},
        {"jpeg cut in its frame", jpeg("").substr(0, 20) + std::string("\xFF\xC0\x00\x11\x08\x01", 6),
         jpegSize, 0, 0},
        {"not a jpeg", std::string("\xFF\xD9", 2) + jpegSegment(0xC0, frame(5, 6)), jpegSize, 0, 0},
    };
    for (const SizeCase& c : cases) {
        std::optional<ImageSize> size = c.reader(c.data);
        // A width of 0 alone marks a case that expects no size; the height isn't looked at.
        if (c.width == 0) {
            EXPECT_FALSE(size) << c.label;
            continue;
        }
        // This must be an ASSERT because the next lines dereference the optional. A missing size
        // therefore ends the whole test, and the cases after it don't run.
        ASSERT_TRUE(size) << c.label;
        EXPECT_EQ(size->width, c.width) << c.label;
        EXPECT_EQ(size->height, c.height) << c.label;
    }
}

// Encodes three bytes at a time into four characters, without line breaks. The 13 bytes of a GIF
// give five groups, 20 characters, of which the last two are padding.
std::string base64(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Without the cast to unsigned char, a byte from 0x80 up, such as the F7 in a GIF, could
        // be sign-extended and spoil the bits above it.
        uint32_t n = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            n |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size())
            n |= static_cast<unsigned char>(in[i + 2]);
        // The shift binds tighter than the mask. For the single byte "G", 0x47, n is 0x470000: the
        // first index is 17, "R", the second 48, "w", and the result is "Rw==".
        out += k[n >> 18 & 63];
        out += k[n >> 12 & 63];
        // A missing second byte pads both of the last characters, a missing third byte just the
        // final one.
        out += i + 1 < in.size() ? k[n >> 6 & 63] : '=';
        out += i + 2 < in.size() ? k[n & 63] : '=';
    }
    return out;
}

// The text is parsed before finalise(), and callers get the set after both steps. It is shared
// because the scoring profile takes the same pointer.
std::shared_ptr<RuleSet> load(const std::string& cf) {
    auto rules = std::make_shared<RuleSet>();
    RuleFileParser(*rules).parseText(cf, ".");
    rules->finalise();
    return rules;
}

// Scans one mail with a set holding the rule under test, which has to be called T. The answer is
// whether T is among the rules that fired.
bool fires(const std::string& rule, const std::string& mail) {
    // The top-level domains are set here because the link tests depend on them: bank.com has a
    // known one, while "nosuchtld" must stay off this list for its case to mean anything.
    auto rules = load("util_rb_tld com example net\n" + rule);
    // Without this check a rule that failed to load would look like one that didn't fire, and each
    // case expecting false would pass for the wrong reason. It is an EXPECT since gtest's ASSERT
    // macros can't be used in a function that returns a value.
    EXPECT_GE(rules->find("T"), 0) << "rule did not load: " << rule;
    ScoringProfile profile(rules, {});
    ScanOutcome out = Scorer(profile).scan(MailMessage::parse(mail));
    // The outcome lists indices into the rule set, not names, so each index is looked up in the
    // set that was scanned.
    return std::any_of(out.fired.begin(), out.fired.end(),
                       [&](size_t i) { return rules->rules()[i].name == "T"; });
}

// The boundary is fixed as "b": the mail around the parts has to declare it and close with
// "--b--". The headers come without a final line break, as the blank line is added here.
std::string part(const std::string& headers, const std::string& body) {
    return "--b\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}

// A short HTML text with a GIF of 500x400 and a PNG of 300x200 by base64, a GIF not in base64 (not
// counted) and a JPEG whose header names no size (counted, no pixels, no name).
const std::string kImageMail =
    "From: a@sender.example\r\nTo: b@rcpt.example\r\nSubject: pics\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" +
    part("Content-Type: text/html", "<p>hi there</p>") +
    part("Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"a.gif\"",
         base64(gif(500, 400))) +
    part("Content-Type: image/png; name=\"b.png\"\r\nContent-Transfer-Encoding: base64",
         base64(png(300, 200))) +
    part("Content-Type: image/gif\r\nContent-Transfer-Encoding: 8bit", gif(10, 10)) +
    part("Content-Type: image/jpeg; name=\"c.jpg\"\r\nContent-Transfer-Encoding: base64",
         base64("not a jpeg")) +
    "--b--\r\n";

struct RuleCase {
    const char* rule;
    bool fires;
};

// The expected figures come from the parts of kImageMail: one GIF, one PNG and one JPEG counted,
// 500 x 400 = 200,000 and 300 x 200 = 60,000 pixels, 260,000 together.
TEST(SpamImageTests, CountsPixelsSizesAndNames) {
    // The size tests take height before width, so the 500 x 400 GIF matches '400','500' and not
    // the reverse. Limits are inclusive and a missing upper one means no limit: 260000 fires,
    // 260001 doesn't. A kind with no image in the mail doesn't fire even for a minimum of 0, nor
    // does a count without a minimum. About a dozen characters over 260,000 pixels give a ratio
    // near 0.00005, below 0.001.
    const RuleCase cases[] = {
        {"body T eval:image_count('gif','1','1')", true},
        {"body T eval:image_count('gif','2')", false},
        {"body T eval:image_count('jpeg',1,1)", true},
        {"body T eval:image_count('all','3','3')", true},
        {"body T eval:image_count('all','4')", false},
        {"body T eval:image_count('bmp','0')", false},
        {"body T eval:image_count('png')", false},
        {"body T eval:pixel_coverage('gif','180000','475000')", true},
        {"body T eval:pixel_coverage('all','260000')", true},
        {"body T eval:pixel_coverage('all','260001')", false},
        {"body T eval:pixel_coverage('png','1','59999')", false},
        {"body T eval:image_size_exact('gif','400','500')", true},
        {"body T eval:image_size_exact('gif','500','400')", false},
        {"body T eval:image_size_exact('all','200','300')", true},
        {"body T eval:image_size_range('png','200','300')", true},
        {"body T eval:image_size_range('png','200','300','199')", false},
        {"body T eval:image_size_range('all','300','300','500','600')", true},
        {"body T eval:image_named('a.gif')", true},
        {"body T eval:image_named('b.png')", true},
        {"body T eval:image_named('c.jpg')", false},
        {"body T eval:image_name_regex('^b\\.png$')", true},
        {"body T eval:image_name_regex('\\.jpg$')", false},
        // "pics" and "hi there" against 260,000 pixels.
        {"body T eval:image_to_text_ratio('all','0.000','0.008')", true},
        {"body T eval:image_to_text_ratio('all','0.001','0.008')", false},
        {"body T eval:image_to_text_ratio('jpeg','0.000','1')", false},
    };
    for (const RuleCase& c : cases)
        EXPECT_EQ(fires(c.rule, kImageMail), c.fires) << c.rule;
}

// An empty second text means a mail with one HTML part; otherwise the second follows as a part of
// its own, which lets tests check that parts are judged separately.
std::string htmlMail(const std::string& html, const std::string& second = {}) {
    std::string mail = "From: a@sender.example\r\nTo: b@rcpt.example\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" +
                       part("Content-Type: text/html", html);
    if (!second.empty())
        mail += part("Content-Type: text/html", second);
    return mail + "--b--\r\n";
}

// Each link has a text, so it adds to the number of links, but the text shows no https address and
// can't cause a mismatch itself.
std::string links(int n) {
    std::string html;
    for (int i = 0; i < n; ++i)
        html +=
            "<a href=\"http://site" + std::to_string(i) + ".example/\">page " + std::to_string(i) + "</a>";
    return html;
}

TEST(SpamHttpsMismatch, ALinkShowingAnotherHttpsDomain) {
    // The lower limit is included and the upper is not: the bank link plus eight others makes nine
    // and fires, plus nine makes ten and doesn't.
    const std::string rule = "body T eval:check_https_http_mismatch('1','10')";
    const std::string bank = "<a href=\"http://track.evil.com/x\">https://www.bank.com/login</a>";
    struct {
        const char* label;
        std::string mail;
        bool fires;
    } cases[] = {
        {"another domain", htmlMail(bank), true},
        {"the same registered domain",
         htmlMail("<a href=\"http://mail.bank.com/\">https://www.bank.com/login</a>"), false},
        {"text showing http only", htmlMail("<a href=\"http://track.evil.com/\">http://www.bank.com/</a>"),
         false},
        {"a link to an address is not counted",
         htmlMail("<a href=\"http://10.1.2.3/\">https://www.bank.com/login</a>"), false},
        {"a domain of no known top-level domain shown",
         htmlMail("<a href=\"http://track.evil.com/\">https://www.bank.nosuchtld/</a>"), false},
        {"a link without http", htmlMail("<a href=\"mailto:x@bank.com\">https://www.bank.com/</a>"), false},
        {"nine links with text", htmlMail(bank + links(8)), true},
        {"ten links with text", htmlMail(bank + links(9)), false},
        {"the second HTML part alone", htmlMail(links(12), bank), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fires(rule, c.mail), c.fires) << c.label;
}

// For 'user' the place of the name decides: at the start before a colon, at the end after "Re:" or
// "Fw: hello", or as the whole subject. "meeting with" before it is too much. Case matters before
// the colon, yet BOB.SMITH as the whole subject fires. The pair a+b and aab shows that the name is
// matched literally, since as a pattern "a+b" would match "aab". For 'address' the full address
// may stand anywhere.
TEST(SpamRecipientInSubject, UserNameAndAddress) {
    struct {
        const char* to;
        const char* subject;
        const char* test;
        bool fires;
    } cases[] = {
        {"bob.smith@rcpt.example", "Re: bob.smith", "user", true},
        {"bob.smith@rcpt.example", "Fw: hello bob.smith", "user", true},
        {"bob.smith@rcpt.example", "bob.smith: your invoice", "user", true},
        {"bob.smith@rcpt.example", "Bob.Smith: your invoice", "user", false},
        {"bob.smith@rcpt.example", "BOB.SMITH", "user", true},
        {"bob.smith@rcpt.example", ", bob.smith!", "user", true},
        {"bob.smith@rcpt.example", "meeting with bob.smith tomorrow", "user", false},
        {"bob.smith@rcpt.example", "Re: meeting with bob.smith", "user", false},
        {"\"Bob\" <a+b@rcpt.example>", "a+b", "user", true},
        {"a+b@rcpt.example", "aab", "user", false},
        {"bob@rcpt.example", "for bob@rcpt.example today", "address", true},
        {"bob@rcpt.example", "for bobby@rcpt.example today", "address", false},
    };
    for (const auto& c : cases) {
        std::string mail = std::string("From: a@sender.example\r\nTo: ") + c.to +
                           "\r\nSubject: " + c.subject + "\r\n\r\nbody\r\n";
        EXPECT_EQ(fires(std::string("header T eval:check_for_to_in_subject('") + c.test + "')", mail),
                  c.fires)
            << c.to << " / " << c.subject;
    }
}

} // namespace

namespace {

// The empty line after each copy makes it a paragraph of its own, so the copies aren't joined into
// one long line.
std::string repeated(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += line + "\r\n\r\n";
    return out;
}

// Twelve lines give 9 capitals in 17 letters each, about 53 percent and within 50 to 75. The
// twelve added digits per line lower that to 9 in 29, about 31 percent. Five lines have the same
// share but are too little text to judge. The charset cases keep the text and change just the
// header, so a difference in result comes from the charset.
TEST(SpamCapitals, ShareOfCapitalsInLinesWithWords) {
    const std::string rule = "body T eval:check_for_uppercase('50', '75')";
    const std::string shouting = "THIS OFFER ends soon"; // 9 capitals of 17 letters
    struct {
        const char* label;
        std::string contentType, body;
        bool fires;
    } cases[] = {
        {"capitals", "text/plain; charset=us-ascii", repeated(shouting, 12), true},
        {"digits count as small letters", "text/plain; charset=us-ascii",
         repeated(shouting + " 2026 12 31 1999", 12), false},
        {"too short a text", "text/plain; charset=us-ascii", repeated(shouting, 5), false},
        {"lines without a blank between words are not read", "text/plain; charset=us-ascii",
         repeated("THISOFFERENDSSOONx", 30) + repeated("ends soon", 2), false},
        {"a charset whose bytes read as capitals", "text/plain; charset=iso-2022-jp", repeated(shouting, 12),
         false},
        {"a charset of the same family", "text/plain; charset=\"x-euc-tw\"", repeated(shouting, 12), false},
        {"a charset name outside the families", "text/plain; charset=iso-8859-1", repeated(shouting, 12),
         true},
    };
    for (const auto& c : cases) {
        std::string mail =
            "From: a@sender.example\r\nTo: b@rcpt.example\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
            "Content-Type: " +
            c.contentType + "\r\n\r\n" + c.body;
        EXPECT_EQ(fires(rule, mail), c.fires) << c.label;
    }
}

} // namespace

namespace {

// A range leaves out its lower limit and includes its upper one: a ratio of exactly 0.50 lies in
// 0.40 to 0.50 but not in 0.50 to 0.60. That is also why a ratio of 0 isn't within '0','1'.
TEST(SpamHtmlFigures, RatiosOfTagsSplitWordsAndFonts) {
    // A doctype counts as a good tag, giving two bad of three, 0.67. The non-element ratio goes by
    // distinct names: xyz and qqq out of xyz, qqq and p is 0.67, where counting tags would give
    // 0.5. A character written as an entity still continues a word, one split in four tags being
    // 0.25, while br and div end the word. Relative font sizes add to the base, 3 unless basefont
    // sets it: +4 gives 7, and 5 with +1 gives 6.
    struct {
        const char* html;
        const char* rule;
        bool fires;
    } cases[] = {
        // Four tags, two of known elements.
        {"<xyz>a</xyz><p>b</p>", "html_range('bad_tag_ratio','0.40','0.50')", true},
        {"<xyz>a</xyz><p>b</p>", "html_range('bad_tag_ratio','0.50','0.60')", false},
        {"<!DOCTYPE html><xyz>a</xyz>", "html_range('bad_tag_ratio','0.60','0.70')", true},
        {"<o:p>a</o:p><xyz>b</xyz>", "html_range('bad_tag_ratio','0.40','0.50')", true},
        {"<xyz>a</xyz><qqq>b</qqq><p>c</p><p>d</p>", "html_range('non_element_ratio','0.60','0.70')", true},
        {"<xyz>a</xyz>", "html_range('non_element_ratio','0','1')", false}, // no element at all
        {"</b></b><p>x</p>", "html_range('closed_extra_ratio', '0.09', 'inf')", true},
        {"<p><b>x</b></p>", "html_range('closed_extra_ratio', '0.09', 'inf')", false},
        // Two of six tags split a word.
        {"<p>fr<b></b>ee off<i></i>er</p>", "html_range('obfuscation_ratio','.3','.4')", true},
        {"<p>fr<br>ee off<div></div>er</p>", "html_range('obfuscation_ratio','0','1')", false},
        {"<p>fr<b>&#101;e</b></p>", "html_range('obfuscation_ratio','.2','.3')", true},
        {"<p>free <b>offer</b></p>", "html_range('obfuscation_ratio','0','1')", false},
        {"<font size=\"+4\">x</font>", "html_range('max_size', '6', 'inf')", true},
        {"<basefont size=\"5\"><font size=\"+1\">x</font>", "html_range('max_size', '5', '6')", true},
        {"<font size=5>x</font>", "html_range('max_size', '5', '6')", false},
        {"<p>x</p>", "html_range('max_size', '2', '3')", true},
        {"<font face=\"'Montserrat', sans-serif\">x</font>", "html_test('font_face_bad')", false},
        {"<font face=\"Arial,Helvetica,Sans-Serif;\">x</font>", "html_test('font_face_bad')", false},
        {"<font face=\"%%%\">x</font>", "html_test('font_face_bad')", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fires(std::string("body T eval:") + c.rule, htmlMail(c.html)), c.fires)
            << c.html << " " << c.rule;
    // Any one HTML part in range is enough.
    EXPECT_TRUE(fires("body T eval:html_range('bad_tag_ratio','0.40','0.50')",
                      htmlMail("<p>plain</p>", "<xyz>a</xyz><p>b</p>")));
}

} // namespace
