/*
 * Checks the rules for tablet addresses with tables of inputs and expected outcomes, and the life
 * of a job in the registry. The rules cover which receiver URL is accepted, which address means
 * this computer, how tablets are read from JSON, and which of the computer's own addresses a
 * tablet is given. The table tests share no state. The registry test is one chain on a single
 * object, where each expectation depends on the calls before it, so its lines cannot be reordered.
 */
#include <gtest/gtest.h>

#include "modules/forms/tablet/local_address_picker.h"
#include "modules/forms/tablet/tablet_address.h"
#include "modules/forms/tablet/tablet_device.h"
#include "modules/forms/tablet/tablet_job_registry.h"
#include "platform/app_error.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"
#include "support/test_services.h"

namespace vexo::forms::tablet {
namespace {

using json = nlohmann::ordered_json;

// Accepted is a full IPv4 address with an explicit port from 1 to 65535, with http, https or no
// scheme, in any letter case and with blanks around it. Host names, IPv6 and the whole 127 range
// are refused: a tablet at a loopback address would be this computer itself.
TEST(TabletAddressTest, ReceiverUrlRule) {
    struct Case {
        const char* url;
        bool valid;
    } cases[] = {
        {"http://192.168.1.30:8080", true},
        {"192.168.1.30:8080", true},
        {" https://10.0.0.5:443/ ", true},
        {"HTTP://172.16.0.1:1", true},
        {"http://192.168.1.30:65535", true},
        {"", false},
        {"   ", false},
        {"http://192.168.1.30", false},
        {"http://192.168.1.30:0", false},
        {"http://192.168.1.30:65536", false},
        {"http://tablet.local:8080", false},
        {"http://127.0.0.1:8080", false},
        {"http://127.8.9.1:8080", false},
        {"http://[fe80::1]:8080", false},
        {"http://192.168.1:8080", false},
        {"http://192.168.1.300:8080", false},
        {"ftp://192.168.1.30:21", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidTabletReceiverUrl(QString::fromUtf8(c.url)), c.valid) << c.url;
}

TEST(TabletAddressTest, LocalAddressRule) {
    const QSet<QString> local{"localhost", "192.168.1.20", "[fe80::1]:8080"};
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"HTTP://LOCALHOST:8080/", true},
        {"http://127.4.5.6:9", true},
        {"192.168.1.20", true},
        {"http://192.168.1.20:8080", true},
        {"[fe80::1]:8080", true},
        {"[fe80::1]:9090", false},
        {"http://192.168.1.21:8080", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLocalTabletAddress(QString::fromUtf8(c.address), local), c.local) << c.address;
}

TEST(TabletAddressTest, TabletListRule) {
    const auto list = [](const char* text) {
        return TabletDevice::listFrom(json::parse(text));
    };
    // A tablets list wins by being there, even when it is empty; tablet_ip is then not looked at.
    EXPECT_EQ(list(R"({"tablets":[],"tablet_ip":"192.168.1.30:8080"})").size(), 0);
    EXPECT_EQ(list(R"({"tablet_ip":" 192.168.1.30:8080 ","tablet_pairing_id":"abc"})"),
              (QList<TabletDevice>{{"abc", "Standard-Tablet", "192.168.1.30:8080"}}));
    EXPECT_EQ(list(R"({"tablet_ip":"   "})").size(), 0);
    // Entries that are no objects, 5 and "y", are skipped, and null or absent fields become empty
    // strings. The address " x " keeps its blanks here, while tablet_ip above is trimmed.
    EXPECT_EQ(list(R"({"tablets":[{"id":"a","name":null,"ip":" x "},5,"y",{"name":"B"}]})"),
              (QList<TabletDevice>{{"a", "", " x "}, {"", "B", ""}}));
    // The key order is part of the expectation; it holds with ordered_json, whereas plain json
    // would sort ip before name.
    EXPECT_EQ(TabletDevice({"a", "B", "c"}).toJson().dump(), R"({"id":"a","name":"B","ip":"c"})");
}

// Text that is no address becomes a null QHostAddress and not an error, so a typing mistake in a
// row would quietly test something else.
platform::NetworkInterfaceEntry iface(const char* name, std::initializer_list<const char*> addresses) {
    platform::NetworkInterfaceEntry entry{QString::fromUtf8(name), {}};
    for (const char* a : addresses)
        entry.addresses << QHostAddress(QString::fromUtf8(a));
    return entry;
}

TEST(TabletAddressTest, PicksTheAddressATabletReaches) {
    struct Case {
        QList<platform::NetworkInterfaceEntry> interfaces;
        const char* expected;
    } cases[] = {
        {{iface("utun3", {"10.8.0.2"}), iface("en0", {"192.168.1.20"})}, "192.168.1.20"},
        {{iface("bridge100", {"192.168.64.1"}), iface("en7", {"10.0.0.5"})}, "10.0.0.5"},
        {{iface("docker0", {"172.17.0.1"}), iface("br-4f2a", {"172.18.0.1"}),
          iface("enp3s0", {"192.168.2.7"}), iface("wlp2s0", {"192.168.178.23"})},
         "192.168.178.23"},
        {{iface("virbr0", {"192.168.122.1"}), iface("eth0", {"10.1.2.3"})}, "10.1.2.3"},
        {{iface("wg0", {"10.66.0.2"}), iface("tun0", {"10.9.0.1"}), iface("tap1", {"10.7.0.1"}),
          iface("veth12", {"10.6.0.1"}), iface("lxcbr", {"10.5.0.1"})},
         "10.5.0.1"},
        {{iface("eth0", {"172.32.0.1", "fe80::1", "172.31.255.1"})}, "172.31.255.1"},
        {{iface("eth0", {"8.8.8.8", "172.16.0.1"}), iface("eth1", {"192.168.0.9"})}, "172.16.0.1"},
        {{iface("lo", {"127.0.0.1"}), iface("Wi-Fi", {"169.254.1.1", "192.168.0.4"})}, "192.168.0.4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pickLocalIpv4Address(c.interfaces), QString::fromUtf8(c.expected)) << c.expected;
    // With no private address left the picker throws, so a caller cannot pass on an empty address.
    try {
        pickLocalIpv4Address({iface("eth0", {"172.32.0.1", "8.8.8.8"})});
        ADD_FAILURE() << "no private address accepted";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), "Keine lokale private IP gefunden.");
    }
}

TEST(TabletJobRegistryTest, CompletedOnceAndLateWaitersServed) {
    TabletJobRegistry jobs(vexo::test::quietLogger("Vexoforms"));
    // The digest is taken from the content, so equal bytes count as the same form and are
    // recognised when they are sent again.
    const auto deliver = [&](const char* job, const char* pairing, const QByteArray& pdf) {
        return jobs.deliver(job, pairing, pdf, TabletJobRegistry::digestOf(pdf));
    };
    const auto job = jobs.registerJob("j", "p", "http://192.168.1.30:8080");
    EXPECT_EQ(job->tabletHost(), "192.168.1.30");
    // Taken before the delivery and awaited after it, to cover a waiter that was there first; the
    // second call of result() below covers a late one.
    auto waiting = job->result();
    // A refused delivery must not complete the job, otherwise the right tablet's form on the next
    // line could not be Delivered.
    EXPECT_EQ(deliver("j", "other", "pdf"), TabletJobRegistry::Delivery::OtherTablet);
    EXPECT_EQ(deliver("j", "p", "pdf"), TabletJobRegistry::Delivery::Delivered);
    jobs.cancelJob("j"); // a cancel after the result changes nothing
    EXPECT_EQ(test::runSync(std::move(waiting)), QByteArray("pdf"));
    EXPECT_EQ(test::runSync(job->result()), QByteArray("pdf"));
    EXPECT_EQ(deliver("j", "p", "pdf"), TabletJobRegistry::Delivery::Duplicate);
    // Ends the job but not the memory of it: find no longer gives it, yet the other pairing is
    // still refused. The same bytes are rescued once, since no run is left to take them, and are a
    // Duplicate from then on.
    jobs.unregisterJob("j");
    EXPECT_EQ(jobs.find("j"), nullptr);
    EXPECT_EQ(deliver("j", "other", "pdf"), TabletJobRegistry::Delivery::OtherTablet);
    EXPECT_EQ(deliver("j", "p", "pdf"), TabletJobRegistry::Delivery::Rescue);
    EXPECT_EQ(deliver("j", "p", "pdf"), TabletJobRegistry::Delivery::Duplicate);
    // For an id that was never registered there is no pairing to compare with, so the form is
    // rescued.
    EXPECT_EQ(deliver("never", "p", "pdf"), TabletJobRegistry::Delivery::Rescue);

    // Re-registering an id starts afresh.
    const auto again = jobs.registerJob("j", "p", "192.168.1.30:8080");
    EXPECT_FALSE(again->isCompleted());
    jobs.cancelJob("j");
    // Cancelled before any form came, the waiter gets an empty optional and does not wait for
    // ever.
    EXPECT_EQ(test::runSync(again->result()), std::nullopt);
}

} // namespace
} // namespace vexo::forms::tablet
