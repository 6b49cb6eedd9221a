// The options of the listeners beside the telnet port, as a table: what
// each argument sets, and which are refused (with a reason) or not ours
// (no reason, so that the caller reports an unknown flag); and the text
// of peer addresses of both families.
#include "listeners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "net.h"
#include "tls.h"

namespace {

std::string start_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

enum outcome { TAKEN, BAD, NOT_OURS };

struct option_case {
    const char *arg;
    outcome result;
    // What a taken option leaves in the settings.
    bool ipv6;
    int port;
    std::string cert, key;
    int timeout;
};

TEST(ListenerOptions, EachArgumentAsATable) {
    const std::string here = start_dir();
    const option_case cases[] = {
        {"--ipv6", TAKEN, true, 0, "", "", 0},
        {"--ipv6=yes", NOT_OURS, false, 0, "", "", 0},
        {"--tls-port=4000", TAKEN, false, 4000, "", "", 0},
        {"--tls-port=1", TAKEN, false, 1, "", "", 0},
        {"--tls-port=65535", TAKEN, false, 65535, "", "", 0},
        {"--tls-port=0", BAD, false, 0, "", "", 0},
        {"--tls-port=65536", BAD, false, 0, "", "", 0},
        {"--tls-port=-5", BAD, false, 0, "", "", 0},
        {"--tls-port=12x", BAD, false, 0, "", "", 0},
        {"--tls-port=", BAD, false, 0, "", "", 0},
        {"--tls-port=99999999999999999999", BAD, false, 0, "", "", 0},
        {"--tls-port", NOT_OURS, false, 0, "", "", 0},
        {"--tls-ports=4000", NOT_OURS, false, 0, "", "", 0},
        {"--tls-cert=/etc/mud/cert.pem", TAKEN, false, 0, "/etc/mud/cert.pem", "", 0},
        {"--tls-cert=cert.pem", TAKEN, false, 0, here + "/cert.pem", "", 0},
        {"--tls-cert=", BAD, false, 0, "", "", 0},
        {"--tls-key=../keys/key.pem", TAKEN, false, 0, "", here + "/../keys/key.pem", 0},
        {"--tls-key=", BAD, false, 0, "", "", 0},
        {"--tls-handshake-timeout=5", TAKEN, false, 0, "", "", 5},
        {"--tls-handshake-timeout=3600", TAKEN, false, 0, "", "", 3600},
        {"--tls-handshake-timeout=0", BAD, false, 0, "", "", 0},
        {"--tls-handshake-timeout=3601", BAD, false, 0, "", "", 0},
        {"--tls-handshake-timeout=2.5", BAD, false, 0, "", "", 0},
        {"--no-such-listener=80", NOT_OURS, false, 0, "", "", 0},
    };
    for (const option_case &c : cases) {
        SCOPED_TRACE(c.arg);
        tls_reset_options();
        listen_ipv6 = false;
        const char *why = "untouched";
        bool taken = listener_option(c.arg, &why);
        EXPECT_EQ(taken, c.result == TAKEN);
        if (c.result == BAD) {
            ASSERT_NE(why, nullptr);
            EXPECT_NE(std::string(why), "");
        } else {
            EXPECT_EQ(why, nullptr);
        }
        const tls_settings &s = tls_options();
        EXPECT_EQ(listen_ipv6, c.ipv6);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.cert, c.cert);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.handshake_timeout, c.timeout);
    }
    tls_reset_options();
    listen_ipv6 = false;
}

// Later options add to earlier ones; a repeated one replaces its value.
TEST(ListenerOptions, OptionsAccumulate) {
    tls_reset_options();
    const char *why;
    for (const char *arg : {"--tls-port=4000", "--tls-cert=/a.pem", "--tls-key=/b.pem", "--tls-port=4001"})
        EXPECT_TRUE(listener_option(arg, &why)) << arg;
    EXPECT_EQ(tls_options().port, 4001);
    EXPECT_EQ(tls_options().cert, "/a.pem");
    EXPECT_EQ(tls_options().key, "/b.pem");
    // A bad value leaves the one before it.
    EXPECT_FALSE(listener_option("--tls-port=0", &why));
    EXPECT_EQ(tls_options().port, 4001);
    tls_reset_options();
}

}  // namespace

// How peers show to the users: IPv4 dotted as before, IPv6 in its short
// form, an IPv4-mapped IPv6 peer as the IPv4 address it carries.
TEST(PeerAddresses, TextAndPortOfEachFamily) {
    struct address_case {
        int family;
        const char *in;
        int port;
        const char *text;
        int unmapped_family;
    };
    const address_case cases[] = {
        {AF_INET, "127.0.0.1", 4242, "127.0.0.1", AF_INET},
        {AF_INET, "10.1.2.3", 1, "10.1.2.3", AF_INET},
        {AF_INET6, "::1", 4242, "::1", AF_INET6},
        {AF_INET6, "2001:0db8:0000:0000:0000:ff00:0042:8329", 65535, "2001:db8::ff00:42:8329", AF_INET6},
        {AF_INET6, "::ffff:192.0.2.7", 80, "192.0.2.7", AF_INET},
        {AF_INET6, "fe80::1", 7, "fe80::1", AF_INET6},
    };
    for (const address_case &c : cases) {
        SCOPED_TRACE(c.in);
        sockaddr_storage sa;
        memset(&sa, 0, sizeof sa);
        if (c.family == AF_INET) {
            auto *four = reinterpret_cast<sockaddr_in *>(&sa);
            four->sin_family = AF_INET;
            four->sin_port = htons(static_cast<uint16_t>(c.port));
            ASSERT_EQ(inet_pton(AF_INET, c.in, &four->sin_addr), 1);
        } else {
            auto *six = reinterpret_cast<sockaddr_in6 *>(&sa);
            six->sin6_family = AF_INET6;
            six->sin6_port = htons(static_cast<uint16_t>(c.port));
            ASSERT_EQ(inet_pton(AF_INET6, c.in, &six->sin6_addr), 1);
        }
        char text[NET_ADDRESS_TEXT_MAX];
        EXPECT_STREQ(net_address_text(&sa, text), c.text);
        net_unmap_address(&sa);
        EXPECT_EQ(sa.ss_family, c.unmapped_family);
        EXPECT_EQ(net_address_port(&sa), c.port);
        EXPECT_STREQ(net_address_text(&sa, text), c.text);
    }
    // An empty record (accept failed before filling it) reads as before.
    sockaddr_storage none;
    memset(&none, 0, sizeof none);
    char text[NET_ADDRESS_TEXT_MAX];
    EXPECT_STREQ(net_address_text(&none, text), "0.0.0.0");
}
