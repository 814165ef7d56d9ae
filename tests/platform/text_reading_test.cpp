/*
 * Checks how bytes become text: decoding UTF-8 with uniform line ends, splitting into lines, and
 * reading whole files through the same decoding. Failures are told apart by type, a DecodeError
 * for bad bytes and a system_error for a file that cannot be read. The locale is process-wide
 * state, so tests that decode non-trivial bytes set it first.
 */
#include "platform/text_reading.h"
#include "support/test_support.h"

#include <clocale>
#include <gtest/gtest.h>
#include <system_error>

namespace {
using namespace testing_support;

struct DecodeCase {
    std::string name;
    std::string bytes;
    std::string text;
    // Makes a failing case print its name instead of its raw bytes.
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, NormalisesEveryLineEndToOneLineFeed) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(text::decode(GetParam().bytes), GetParam().text);
}

// In cr_then_crlf the first \r is a line end of its own and the following \r\n is one more, so two
// line feeds come out, not three.
INSTANTIATE_TEST_SUITE_P(LineEnds, Decode,
                         ::testing::Values(DecodeCase{"lf", "a\nb\n", "a\nb\n"},
                                           DecodeCase{"crlf", "a\r\nb\r\n", "a\nb\n"},
                                           DecodeCase{"cr", "a\rb\r", "a\nb\n"},
                                           DecodeCase{"cr_then_crlf", "a\r\r\nb", "a\n\nb"},
                                           DecodeCase{"utf8_kept", "caf\xc3\xa9 \xe2\x82\xac",
                                                      "caf\xc3\xa9 \xe2\x82\xac"},
                                           DecodeCase{"empty", "", ""}),
                         [](const auto& p) { return p.param.name; });

TEST(Decode, RejectsBytesThatAreNotUtf8) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // In order: a byte UTF-8 never uses, a sequence cut off after its first byte, an overlong form
    // of "/", a surrogate, and a value above U+10FFFF.
    for (const std::string bad :
         {"\xff", "ok\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_THROW(text::decode(bad), text::DecodeError) << testing::PrintToString(bad);
    }
}

TEST(Decode, TheBareCLocaleReadsUtf8) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_EQ(text::decode("\xc3\xa9"), "\xc3\xa9");
    EXPECT_THROW(text::decode("\xff"), text::DecodeError);
}

// Joining the pieces gives the input back; an unfinished last line such as "b" still counts.
TEST(SplitLines, KeepsLineEndsAndAddsNoEmptyLastLine) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(text::split_lines("a\nb\n"), (V{"a\n", "b\n"}));
    EXPECT_EQ(text::split_lines("a\n\nb"), (V{"a\n", "\n", "b"}));
    EXPECT_EQ(text::split_lines(""), V{});
    EXPECT_EQ(text::split_lines("\n"), V{"\n"});
}

class ReadFile : public InTempDir {};

TEST_F(ReadFile, TellsAMissingFileApart) {
    try {
        text::read_file("absent.log");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find("absent.log"), std::string::npos);
    }
}

TEST_F(ReadFile, AFolderCannotBeRead) {
    ASSERT_EQ(::mkdir("folder", 0755), 0);
    try {
        text::read_file("folder");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
}

TEST_F(ReadFile, DecodesTheWholeFile) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    write_file("log", "one\r\ntwo\rthree");
    EXPECT_EQ(text::read_file("log"), "one\ntwo\nthree");
    // One bad byte on the second line rejects the whole file, the good first line included.
    write_file("bad", "ok\n\xfe\n");
    EXPECT_THROW(text::read_file("bad"), text::DecodeError);
}

} // namespace
