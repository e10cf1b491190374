/*
 * Checks how host names, numeric addresses and error codes are turned into results and text.
 * Numeric spellings go through the parser alone, which returns true and fills a list with family
 * and raw bytes. One malformed name goes through the full resolver, to be refused with an error
 * code.
 */
#include "platform/name_resolution.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

using cw_platform::ResolvedAddress;

namespace {

std::string Dotted(const ResolvedAddress& a) {
    return std::to_string(a.bytes[0]) + "." + std::to_string(a.bytes[1]) + "." + std::to_string(a.bytes[2]) +
           "." + std::to_string(a.bytes[3]);
}

} // namespace

// Every spelling the resolver takes as an address is answered without a lookup.
TEST(NameResolution, NumericHostsInEverySpelling) {
    // The last part fills all the bytes that are left: in 192.168.257 it covers two, and 257 is
    // 0x0101, giving 1.1. A leading 0x means hex and a leading 0 octal, so 0177 is 127.
    const std::pair<const char*, const char*> v4[] = {
        {"127.0.0.1", "127.0.0.1"}, {"127.1", "127.0.0.1"},      {"2130706433", "127.0.0.1"},
        {"0x7f.1", "127.0.0.1"},    {"0177.0.0.1", "127.0.0.1"}, {"192.168.257", "192.168.1.1"},
        {"0", "0.0.0.0"},
    };
    for (const auto& [host, dotted] : v4) {
        std::vector<ResolvedAddress> out;
        ASSERT_TRUE(cw_platform::ParseNumericHost(host, out)) << host;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0].family, AF_INET);
        EXPECT_EQ(Dotted(out[0]), dotted) << host;
    }
    std::vector<ResolvedAddress> out;
    ASSERT_TRUE(cw_platform::ParseNumericHost("::ffff:10.0.0.1", out));
    // A mapped address stays IPv6: ten zero bytes, two of 0xFF, then the IPv4 part from byte 12.
    EXPECT_EQ(out[0].family, AF_INET6);
    EXPECT_EQ(out[0].bytes[10], 0xFF);
    EXPECT_EQ(out[0].bytes[12], 10);

    for (const char* name :
         {"example.test", "1.2.3.4.5", "", "0x1g"})
        EXPECT_FALSE(cw_platform::ParseNumericHost(name, out)) << name;
    // The explicit length keeps the embedded null in the string; without it the name would end at
    // "a".
    EXPECT_EQ(cw_platform::ResolveHostAddresses(std::string("a\0b", 3), 100, {}, out), EAI_NONAME);
}

TEST(NameResolution, ErrorTexts) {
    EXPECT_EQ(cw_platform::ResolverErrorText(EAI_NONAME),
              std::to_string(EAI_NONAME) + " (" + gai_strerror(EAI_NONAME) + ")");
    // This code is not one of the system's, so its text is fixed here instead of taken from
    // gai_strerror.
    EXPECT_EQ(cw_platform::ResolverErrorText(cw_platform::kResolveTimedOut),
              "-1000 (name resolution timed out)");
    EXPECT_EQ(cw_platform::SystemErrorText(0), "0");
    EXPECT_EQ(cw_platform::SystemErrorText(2), "2 (No such file or directory)");
}
