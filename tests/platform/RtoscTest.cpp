#include <rtosc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned char sentinel = 0x5a;

// "/foo" with an int32, a float32, a string, a blob, true and false.
const unsigned char fooBytes[] = {
    '/', 'f', 'o', 'o', 0, 0, 0, 0,
    ',', 'i', 'f', 's', 'b', 'T', 'F', 0,
    0xff, 0xff, 0xff, 0xfe,                  // -2
    0x3f, 0x80, 0x00, 0x00,                  // 1.0f
    'h', 'e', 'l', 'l', 'o', 0, 0, 0,
    0x00, 0x00, 0x00, 0x03, 0xaa, 0xbb, 0xcc, 0, // 3-byte blob
};
const uint8_t blobData[] = {0xaa, 0xbb, 0xcc};

std::vector<rtosc_arg_t> fooArgs()
{
    std::vector<rtosc_arg_t> args(6);
    args[0].i = -2;
    args[1].f = 1.0f;
    args[2].s = "hello";
    args[3].b.len = 3;
    args[3].b.data = blobData;
    return args; // 'T' and 'F' entries are not read
}

size_t encodeFoo(char* buffer, size_t len)
{
    const std::vector<rtosc_arg_t> args = fooArgs();
    return rtosc_amessage(buffer, len, "/foo", "ifsbTF", args.data());
}

} // namespace

// Wrong byte order, padding or layout would make every message unreadable.
TEST(RtoscEncode, MatchesHandMadeBytes)
{
    std::vector<char> buffer(sizeof fooBytes + 8, char(sentinel));
    ASSERT_EQ(encodeFoo(buffer.data(), sizeof fooBytes), sizeof fooBytes);
    EXPECT_EQ(std::memcmp(buffer.data(), fooBytes, sizeof fooBytes), 0);
    for (size_t i = sizeof fooBytes; i < buffer.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char>(buffer[i]), sentinel) << "wrote past len at " << i;
}

// The length-only call sizes the real one; a short buffer is never touched.
TEST(RtoscEncode, LengthOnlyAndShortBuffer)
{
    EXPECT_EQ(encodeFoo(nullptr, 0), sizeof fooBytes);

    std::vector<char> buffer(sizeof fooBytes, char(sentinel));
    EXPECT_EQ(encodeFoo(buffer.data(), sizeof fooBytes - 1), sizeof fooBytes);
    for (char c : buffer)
        ASSERT_EQ(static_cast<unsigned char>(c), sentinel);
}

// Strings need a terminator even when their length is a multiple of 4.
TEST(RtoscEncode, PaddingOfStringsAndBlobs)
{
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    const char* strings[] = {"", "a", "ab", "abc", "abcd", "abcde"};
    const size_t stringSizes[] = {4, 4, 4, 4, 8, 8};
    const size_t blobSizes[] = {4, 8, 8, 8, 8, 12}; // length word + data
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        rtosc_arg_t arg;
        arg.s = strings[n];
        EXPECT_EQ(rtosc_amessage(nullptr, 0, strings[n], "s", &arg),
                  stringSizes[n] + 4 + stringSizes[n]);
        arg.b.len = n;
        arg.b.data = n ? bytes : nullptr;
        EXPECT_EQ(rtosc_amessage(nullptr, 0, "/", "b", &arg), 4 + 4 + blobSizes[n]);
    }
    EXPECT_EQ(rtosc_amessage(nullptr, 0, "/", nullptr, nullptr), 8u); // "," alone
}

// What cannot be encoded is refused outright rather than half written.
TEST(RtoscEncode, RefusesBadInput)
{
    char buffer[64];
    rtosc_arg_t arg;
    arg.s = nullptr;
    EXPECT_EQ(rtosc_amessage(buffer, sizeof buffer, "/a", "s", &arg), 0u);
    arg.b.len = -1;
    arg.b.data = blobData;
    EXPECT_EQ(rtosc_amessage(buffer, sizeof buffer, "/a", "b", &arg), 0u);
    arg.i = 0;
    EXPECT_EQ(rtosc_amessage(buffer, sizeof buffer, "/a", "x", &arg), 0u);
    EXPECT_EQ(rtosc_amessage(buffer, sizeof buffer, "/a", "i", nullptr), 0u);
    EXPECT_EQ(rtosc_amessage(buffer, sizeof buffer, nullptr, "", nullptr), 0u);
    EXPECT_EQ(rtosc_amessage(buffer, sizeof buffer, "/a", "TF", nullptr), 8u);
}

// Every type decodes back to what was encoded, at its right offset.
TEST(RtoscDecode, RoundTrip)
{
    std::vector<char> buffer(sizeof fooBytes);
    ASSERT_EQ(encodeFoo(buffer.data(), buffer.size()), buffer.size());
    const char* msg = buffer.data();

    EXPECT_STREQ(rtosc_argument_string(msg), "ifsbTF");
    EXPECT_EQ(rtosc_narguments(msg), 6u);
    const char types[] = "ifsbTF";
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(rtosc_type(msg, i), types[i]);
    EXPECT_EQ(rtosc_type(msg, 6), '\0');

    EXPECT_EQ(rtosc_argument(msg, 0).i, -2);
    EXPECT_EQ(rtosc_argument(msg, 1).f, 1.0f);
    EXPECT_STREQ(rtosc_argument(msg, 2).s, "hello");
    const rtosc_arg_t blob = rtosc_argument(msg, 3);
    ASSERT_EQ(blob.b.len, 3);
    EXPECT_EQ(std::memcmp(blob.b.data, blobData, 3), 0);
    EXPECT_EQ(rtosc_argument(msg, 4).T, 1);
    EXPECT_EQ(rtosc_argument(msg, 5).T, 0);
    EXPECT_EQ(rtosc_argument(msg, 6).i, 0);

    // A value with every byte different catches swapped halves.
    rtosc_arg_t arg;
    arg.i = 0x01020304;
    char small[12];
    ASSERT_EQ(rtosc_amessage(small, sizeof small, "/i", "i", &arg), sizeof small);
    EXPECT_EQ(std::memcmp(small + 8, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(rtosc_argument(small, 0).i, 0x01020304);
}

// Validation must reject any message that would make a decoder read past the buffer.
TEST(RtoscDecode, MessageLength)
{
    std::vector<char> good(fooBytes, fooBytes + sizeof fooBytes);
    EXPECT_EQ(rtosc_message_length(good.data(), good.size()), good.size());
    good.resize(good.size() + 8, 0); // trailing bytes are not part of it
    EXPECT_EQ(rtosc_message_length(good.data(), good.size()), sizeof fooBytes);
    for (size_t cut = 0; cut < sizeof fooBytes; ++cut)
        EXPECT_EQ(rtosc_message_length(good.data(), cut), 0u) << "cut at " << cut;

    struct Case {
        const char* name;
        size_t offset;
        unsigned char value;
    };
    const Case corruptions[] = {
        {"no type tags", 8, 'x'},
        {"unknown tag", 10, 'q'},
        {"blob longer than the buffer", 35, 0x10},
        {"negative blob length", 32, 0x80},
    };
    for (const Case& c : corruptions) {
        SCOPED_TRACE(c.name);
        std::vector<char> bad(fooBytes, fooBytes + sizeof fooBytes);
        bad[c.offset] = static_cast<char>(c.value);
        EXPECT_EQ(rtosc_message_length(bad.data(), bad.size()), 0u);
    }

    const char unterminated[8] = {'/', 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    EXPECT_EQ(rtosc_message_length(unterminated, sizeof unterminated), 0u);
    EXPECT_EQ(rtosc_message_length(nullptr, 16), 0u);
}

// A port table hands on the rest of an address; every padding of the address
// and every point inside it must decode the same arguments.
TEST(RtoscDecode, FromInsideTheAddress)
{
    const char* addresses[] = {"/abc", "/abcd", "/abcde", "/abcdef", "x"};
    for (const char* address : addresses) {
        rtosc_arg_t args[2];
        args[0].i = 0x01020304;
        args[1].s = "tail";
        std::vector<char> buffer(rtosc_amessage(nullptr, 0, address, "is", args));
        ASSERT_EQ(rtosc_amessage(buffer.data(), buffer.size(), address, "is", args), buffer.size());
        for (size_t offset = 0; offset <= std::strlen(address); ++offset) {
            SCOPED_TRACE(std::string(address) + " from " + std::to_string(offset));
            const char* rest = buffer.data() + offset;
            EXPECT_STREQ(rtosc_argument_string(rest), "is");
            EXPECT_EQ(rtosc_narguments(rest), 2u);
            EXPECT_EQ(rtosc_argument(rest, 0).i, 0x01020304);
            EXPECT_STREQ(rtosc_argument(rest, 1).s, "tail");
        }
    }
}
