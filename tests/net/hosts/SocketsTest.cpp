/*
 * Exercises the socket helpers against real kernel sockets: closing descriptors, building Unix
 * domain addresses, socket options, the descriptor-owning SocketObject and the host interface
 * lists. Tests in the Reports fixture install a RecordingSink into the diagnostic logger before
 * each test and remove it after, so each test can count and read exactly the messages its own
 * calls produced. TcpPair supplies a connected loopback TCP connection; a test takes over one of
 * its descriptors by setting that member to -1 so the pair's destructor will not close it.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/NBException.h"
#include "logging/DiagnosticLogger.h"
#include "net/NBNetUtil.h"
#include "net/SockAddrStore.h"
#include "net/SocketObject.h"

#include "../NetTestSupport.h"

namespace {

using nettest::narrow;

// F_GETFD fails with EBADF on a descriptor that is not open, so this tells whether an owner really
// closed it.
bool isOpen(int descriptor) {
    return fcntl(descriptor, F_GETFD) != -1;
}

// Keeps each logged text and its severity in two parallel vectors, so index i of texts() and
// severities() describe the same message.
class RecordingSink : public DiagnosticLoggerSink {
public:
    // The lock guards against a message arriving from another thread while the test reads; the
    // wide text is narrowed so tests can compare with std::string.
    void trace(NBString const&, wchar_t const* text, short severity) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(narrow(NBString(text)));
        m_severities.push_back(severity);
    }
    // Returns a copy taken under the lock, so the caller reads a stable snapshot.
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    std::vector<short> severities() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_severities;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::vector<short> m_severities;
};

// Collects what the socket code reports through the diagnostic logger.
class Reports : public testing::Test {
protected:
    void SetUp() override {
        // Turning system logging off leaves the recording sink as the place messages are checked.
        DiagnosticLogger::Instance().setEnableSystemLogging(false);
        m_sink = new RecordingSink();
        // m_sink is kept as a raw pointer for reading, and the returned index is what TearDown
        // needs to unregister the same sink.
        m_index = DiagnosticLogger::Instance().registerSystemSink(DiagnosticLoggerSinkPtr(m_sink));
    }
    void TearDown() override { DiagnosticLogger::Instance().unregisterSystemSink(m_index); }

    RecordingSink* m_sink = nullptr;
    int m_index = -1;
};

// A connected pair of loopback TCP sockets on an ephemeral port.
struct TcpPair {
    // The zeroed address has port 0, so bind picks an ephemeral port; getsockname then writes the
    // chosen port back into address, which connect uses. A backlog of 1 is enough because exactly
    // one client connects before accept.
    TcpPair() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, listen(listener, 1));
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
        server = accept(listener, nullptr, nullptr);
    }
    // Only descriptors still at 0 or above are closed, so a member set to -1 after hand-over is
    // skipped.
    ~TcpPair() {
        for (int descriptor : {listener, client, server}) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
    }
    int listener = -1;
    int client = -1;
    int server = -1;
};

TEST_F(Reports, CloseOfClosedDescriptorWarns) {
    int const descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(descriptor, 0);
    // Closing first makes NBCloseSocket's own close fail with EBADF, which is what should be
    // reported.
    ASSERT_EQ(0, close(descriptor));
    NBCloseSocket(descriptor);
    std::vector<std::string> const texts = m_sink->texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(2, m_sink->severities()[0]);
    EXPECT_NE(std::string::npos, texts[0].find("NBCloseSocket")) << texts[0];
    // With descriptor 5, the text must contain "close failed on socket 5 with ", then the number
    // of EBADF and " (".
    std::string const expected =
        "close failed on socket " + std::to_string(descriptor) + " with " + std::to_string(EBADF) + " (";
    EXPECT_NE(std::string::npos, texts[0].find(expected)) << texts[0];
    EXPECT_NE(std::string::npos, texts[0].find(std::strerror(EBADF))) << texts[0];
}

TEST_F(Reports, CloseOfValidDescriptorIsSilent) {
    int const descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(descriptor, 0);
    NBCloseSocket(descriptor);
    EXPECT_FALSE(isOpen(descriptor));
    // A successful close must log nothing.
    EXPECT_TRUE(m_sink->texts().empty());
}

TEST_F(Reports, UnixDomainPathLengths) {
    // 107 characters plus the terminating zero fill a 108-byte sun_path exactly, so this path is
    // accepted unchanged.
    std::string const fits(107, 'p');
    sockaddr_un address = orx::util::createUnixDomainAddress(NBString(fits.c_str()), false);
    EXPECT_EQ(AF_UNIX, address.sun_family);
    EXPECT_EQ(fits, std::string(address.sun_path));
    EXPECT_TRUE(m_sink->texts().empty());

    // With the abstract flag a leading zero byte goes in front, so the same 107 characters no
    // longer fit; the refusal shows as sun_family 0 plus one logged message.
    address = orx::util::createUnixDomainAddress(NBString(fits.c_str()), true);
    EXPECT_EQ(0, address.sun_family);
    ASSERT_EQ(1u, m_sink->texts().size());
    EXPECT_EQ(3, m_sink->severities()[0]);
    EXPECT_NE(std::string::npos, m_sink->texts()[0].find("1407")) << m_sink->texts()[0];
    EXPECT_NE(std::string::npos, m_sink->texts()[0].find(" 107 108")) << m_sink->texts()[0];

    // 108 characters leave no room for the terminating zero even without the abstract flag, so
    // this is refused and adds a second message.
    std::string const tooLong(108, 'p');
    address = orx::util::createUnixDomainAddress(NBString(tooLong.c_str()), false);
    EXPECT_EQ(0, address.sun_family);
    EXPECT_EQ(2u, m_sink->texts().size());

    address = orx::util::createUnixDomainAddress(NBString(L"sock"), true);
    EXPECT_EQ(AF_UNIX, address.sun_family);
    // An abstract name starts with a zero byte and the name follows it.
    EXPECT_EQ(0, address.sun_path[0]);
    EXPECT_STREQ("sock", address.sun_path + 1);
}

TEST_F(Reports, EmptyUnixDomainPath) {
    sockaddr_un const address = orx::util::createUnixDomainAddress(NBString(), false);
    EXPECT_EQ(0, address.sun_family);
    ASSERT_EQ(1u, m_sink->texts().size());
    EXPECT_NE(std::string::npos, m_sink->texts()[0].find("Empty Unix sockets are not supported"));
}

TEST_F(Reports, UnixDomainAddressBindsAndConnects) {
    // The process id keeps concurrent runs apart; unlinking first clears a leftover file, which
    // would otherwise make bind fail.
    std::string const path = "/tmp/net_sockets_test_" + std::to_string(getpid());
    unlink(path.c_str());
    sockaddr_un const address = orx::util::createUnixDomainAddress(NBString(path.c_str()), false);
    int const listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));
    int const client = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(0, connect(client, reinterpret_cast<sockaddr const*>(&address), sizeof address));
    close(client);
    close(listener);
    unlink(path.c_str());
}

TEST_F(Reports, SocketOptionsHandBackTheErrorText) {
    int const descriptor = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    // Failures are handed back through this out-parameter rather than logged, which the empty sink
    // at the end confirms.
    NBString error;
    int on = 1;
    EXPECT_TRUE(orx::util::setSockOpt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, error));
    EXPECT_TRUE(error.isEmpty());
    int value = 0;
    unsigned int length = sizeof value;
    EXPECT_TRUE(orx::util::getSockOpt(descriptor, SOL_SOCKET, SO_REUSEADDR, &value, &length, error));
    EXPECT_NE(0, value);
    EXPECT_EQ(sizeof value, length);
    close(descriptor);

    EXPECT_FALSE(orx::util::setSockOpt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, error));
    EXPECT_EQ(narrow(DiagnosticLogger::Instance().getNativeErrorText(EBADF)), narrow(error));
    // Clearing first shows that getSockOpt writes the text itself rather than leaving the previous
    // one.
    error.clear();
    EXPECT_FALSE(orx::util::getSockOpt(descriptor, SOL_SOCKET, SO_REUSEADDR, &value, &length, error));
    EXPECT_EQ(narrow(DiagnosticLogger::Instance().getNativeErrorText(EBADF)), narrow(error));
    EXPECT_TRUE(m_sink->texts().empty());
}

TEST(SocketObject, OwnsAndClosesItsDescriptor) {
    int const first = socket(AF_INET, SOCK_DGRAM, 0);
    int const second = socket(AF_INET, SOCK_DGRAM, 0);
    {
        orx::util::SocketObjectPtr const owner(new orx::util::SocketObject(first));
        EXPECT_EQ(first, owner->get());
        // Resetting to a new descriptor closes the old one and returns the new one.
        EXPECT_EQ(second, owner->reset(second));
        EXPECT_FALSE(isOpen(first));
        // Resetting to the descriptor already held must not close it.
        EXPECT_EQ(second, owner->reset(second));
        EXPECT_TRUE(isOpen(second));
        // A second pointer shares the object; the descriptor is closed only when the last pointer
        // leaves scope.
        orx::util::SocketObjectPtr const shared(owner);
    }
    EXPECT_FALSE(isOpen(second));

    int const third = socket(AF_INET, SOCK_DGRAM, 0);
    orx::util::SocketObject kept(third);
    // release hands back the descriptor without closing it and leaves the object holding -1.
    EXPECT_EQ(third, kept.release());
    EXPECT_EQ(-1, kept.get());
    kept.reset(third);
    orx::util::SocketObject taker(-1);
    // Resetting from another SocketObject moves its descriptor over and leaves the source at -1,
    // so the descriptor stays open with one owner.
    EXPECT_EQ(third, taker.reset(kept));
    EXPECT_EQ(-1, kept.get());
    EXPECT_EQ(third, taker.get());
    EXPECT_TRUE(isOpen(third));
}

TEST(SocketObject, AddressTextsAreCachedAndRepeated) {
    TcpPair pair;
    orx::util::SocketObjectPtr const owner(new orx::util::SocketObject(pair.server));
    // The owner now holds the server end, so TcpPair must not close it as well.
    pair.server = -1;
    EXPECT_EQ("127.0.0.1", narrow(owner->getIp()));
    EXPECT_EQ("127.0.0.1", narrow(owner->getIp()));
    EXPECT_EQ("127.0.0.1", narrow(owner->getPeerIp()));
    EXPECT_EQ("127.0.0.1", narrow(owner->getPeerIp()));
    // Once cached the texts stay, also without a descriptor.
    close(owner->release());
    EXPECT_EQ("127.0.0.1", narrow(owner->getPeerIp()));

    // Without a descriptor there is nothing to look up, so both texts are empty.
    orx::util::SocketObject const none(-1);
    EXPECT_TRUE(none.getIp().isEmpty());
    EXPECT_TRUE(none.getPeerIp().isEmpty());
}

TEST(HostInterfaces, Ipv4ListIncludesLoopback) {
    SockAddrStoreList list;
    try {
        // The list cannot be read everywhere; a FailedException turns the test into a skip instead
        // of a failure.
        SockAddrStore::getInterfaceAddresses(list, AF_INET, 0);
    } catch (FailedException const&) {
        GTEST_SKIP() << "the interface list is not available here";
    }
    bool loopback = false;
    for (SockAddrStore const& store : list) {
        EXPECT_EQ(AF_INET, store.getFamily());
        loopback = loopback || store.isAddrLoopback();
    }
    EXPECT_TRUE(loopback);
}

TEST(HostInterfaces, Ipv6ListHasOnlyIpv6) {
    SockAddrStoreList all;
    SockAddrStoreList global;
    // FLAG_LINK_LOCAL includes link-local addresses, so the list without it can only be the same
    // size or smaller.
    SockAddrStore::getV6InterfaceAddresses(all, SockAddrStore::FLAG_LINK_LOCAL);
    SockAddrStore::getV6InterfaceAddresses(global, 0);
    EXPECT_LE(global.size(), all.size());
    for (SockAddrStore const& store : global) {
        EXPECT_EQ(AF_INET6, store.getFamily());
        EXPECT_FALSE(store.isAddrV6LinkLocal());
        EXPECT_FALSE(store.getIp(0).isEmpty());
    }
}

TEST(HostInterfaces, MacAddressIsNullOrFilled) {
    unsigned char mac[6] = {};
    // Either no MAC address is found and null is returned, or the given buffer is filled and
    // returned.
    unsigned char* result = SockAddrStore::getMACAddress(mac);
    EXPECT_TRUE(result == nullptr || result == mac);
    EXPECT_EQ(nullptr, SockAddrStore::getMACAddress(nullptr));
}

}  // namespace
