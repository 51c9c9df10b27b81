// Security properties of the real executable: where the token may be, who may read the files
// that hold it and its key, and which services it agrees to talk to. (That a scheduled task
// starts exactly its program with only --device-id and the id, whatever the path holds, is
// tested on the crontab line in tests/unit/scheduler.)
#include "headless_scene.h"
#include "main/config_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkora::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Returns only the permission bits (mode & 0777). A failing stat is reported as a test failure
// through EXPECT_EQ.
unsigned permissions_of(const fs::path& path)
{
    struct stat status
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777U;
}

// A plain TCP listener on 127.0.0.1 that only counts whether anybody connected.
class SilentListener
{
public:
    // Binds to loopback with sin_port left at 0, so the system picks a free port, which
    // getsockname reads back. Any failing step throws.
    SilentListener()
    {
        // SOCK_NONBLOCK makes accept in was_connected return at once when no client is waiting,
        // instead of blocking the test.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        // The port is converted from network byte order before being offered to the test.
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // Takes at most one queued connection and closes it. Because the socket is non-blocking, it
    // returns false immediately if nobody ever connected.
    [[nodiscard]] bool was_connected() const
    {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) {
            ::close(client);
        }
        return client >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Fixture for the security checks. Keys live in a temporary folder the test owns, and the scene
// holds one recent punch on device 7.
class Security : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Using the test's own key folder lets the test scan it for the token and check its
        // permissions.
        use_private_key_folder(keys.path());
        scene.terminal.add_punch("1001", simulator::add_seconds(simulator::local_now(), -60), 1);
        scene.service.set_devices(Json::array({terminal_record(7, scene.terminal.port())}));
        scene.write_config();
    }

    // Changes one key of the scene's config.json between runs.
    void set_config(const std::string& key, const Json& value)
    {
        config::update_config_file(scene.context(), key, value);
    }

    testing_support::TemporaryFolder keys{"velkora-e2e-keys"};
    HeadlessScene scene;
};

// The token must not appear in any output or any file left behind. config.json holds it only in
// another form, and that file, the key folder and every key file have no group or other permission
// bits.
TEST_F(Security, TokenIsInNoOutputNorFileAndItsFilesAreOwnerOnly)
{
    // Failing the first upload makes the error path's output part of the check as well as the
    // success path's.
    scene.service.fail_next(fake::Endpoint::upload, 500, "Server Error");
    const TimedRun failed = scene.run_device(7);
    const TimedRun succeeded = scene.run_device(7);
    ASSERT_THAT(succeeded.result.standard_output, HasSubstr("Sync Success!"));

    const std::string token = scene.service.token();
    for (const auto* run : {&failed, &succeeded}) {
        EXPECT_THAT(run->result.standard_output, Not(HasSubstr(token)));
        EXPECT_THAT(run->result.error_output, Not(HasSubstr(token)));
    }
    // config.json holds it only in protected form; nothing else the runs leave behind holds it.
    for (const auto& root : {scene.folder.path(), keys.path()}) {
        // Every regular file under both roots is read in full, logs and state included.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                EXPECT_THAT(file_text(entry.path()), Not(HasSubstr(token))) << entry.path();
            }
        }
    }
    const Json config = Json::parse(file_text(scene.folder.path() / "config.json"));
    EXPECT_TRUE(config["auth_token"].is_string());
    // The stored auth_token is a string but not the token the service issued.
    EXPECT_NE(config["auth_token"], token);
    // Masking with 077 keeps only the group and other bits, which must all be zero.
    EXPECT_EQ(permissions_of(scene.folder.path() / "config.json") & 077U, 0U);
    EXPECT_EQ(permissions_of(keys.path() / "velkora") & 077U, 0U);
    // key_file_seen makes an empty key folder fail, since the loop would otherwise check nothing.
    bool key_file_seen = false;
    for (const auto& entry : fs::directory_iterator(keys.path() / "velkora")) {
        key_file_seen = true;
        EXPECT_EQ(permissions_of(entry.path()) & 077U, 0U) << entry.path();
    }
    EXPECT_TRUE(key_file_seen);
}

TEST_F(Security, RefusesAServiceOfAnUnknownAuthorityAndPlainHttp)
{
    // The service's certificate does not chain to this CA, so not even one request reaches the
    // fake service.
    set_config("ca_file", fake::test_certificates().foreign_ca_file);
    const TimedRun unknown_authority = scene.run_device(7);
    EXPECT_EQ(unknown_authority.result.exit_status, 0);
    EXPECT_EQ(unknown_authority.result.standard_output, "");
    EXPECT_THAT(scene.service.requests(), IsEmpty());

    // For the second half, the original CA is restored and the URL points at a bare listener over
    // plain http.
    SilentListener plain;
    set_config("ca_file", fake::FakeService::ca_file());
    set_config("service_url", "http://127.0.0.1:" + std::to_string(plain.port()));
    const TimedRun plain_http = scene.run_device(7);
    EXPECT_EQ(plain_http.result.exit_status, 0);
    EXPECT_EQ(plain_http.result.standard_output, "");
    // No TCP connection at all: the plain URL is refused before connecting.
    EXPECT_FALSE(plain.was_connected());
    EXPECT_EQ(scene.terminal.connections_accepted(), 0U);
}

} // namespace
} // namespace velkora::e2e
