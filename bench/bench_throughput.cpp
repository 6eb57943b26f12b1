// Throughput of one large download from a loopback server:
//   - through lumora-core's mixed inbound with the direct route, against no proxy at all;
//   - through lumora-core's shadowsocks outbound to ss-server, against ss-local + ss-server
//     (shadowsocks-libev) carrying the same download.
// Each comparison alternates the two sides in rounds and reports medians and the median of
// the per-round ratios, so both sides share the machine's state of the moment.
//   bench_throughput [--benchmark_...]     (needs ss-server and ss-local on PATH)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef LUMORA_CORE_PROGRAM
#error "LUMORA_CORE_PROGRAM must name the lumora-core executable"
#endif

namespace {

// 256 MiB per download, sent by the origin in 256 blocks of 1 MiB.
constexpr long long kDownload = 256LL * 1024 * 1024;
// Downloads of each side per comparison; with one iteration, each median is taken over 7 values.
constexpr int kRounds = 7;
const char *kPassword = "bench-password";

// Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back.
// Returns -1 when bind or listen fails.
int listenLoopback(uint16_t *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0)
        return -1;
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// Takes a port the kernel chose, then closes the listener so a child process can bind that port.
uint16_t freePort()
{
    uint16_t port = 0;
    const int fd = listenLoopback(&port);
    close(fd);
    return port;
}

// send may write only part of the buffer, so this loops; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Fails on end of stream as well as on error, so a short reply counts as failure.
bool recvExactly(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Answers every request with kDownload bytes, then closes; one thread per connection.
class Origin
{
public:
    Origin()
    {
        m_fd = listenLoopback(&m_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int client = accept(m_fd, nullptr, nullptr);
                // Once the destructor shuts the listener down, accept fails and the thread
                // returns, which lets the join finish.
                if (client < 0)
                    return;
                std::thread(serve, client).detach();
            }
        });
    }
    ~Origin()
    {
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    uint16_t port() const { return m_port; }

private:
    // Reads the request one byte at a time up to the blank line and ignores its content. It then
    // sends the header and the body, trimming the last block to what is left. Finally it
    // half-closes and drains until the client closes, so the socket is closed only after the
    // client is done.
    static void serve(int fd)
    {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1)
            head += c;
        // One read-only block shared by every connection thread; a function-local static is
        // initialised once.
        static const std::vector<char> block(1 << 20, 'x');
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kDownload) + "\r\nConnection: close\r\n\r\n";
        bool ok = sendAll(fd, answer.data(), answer.size());
        for (long long left = kDownload; ok && left > 0; left -= static_cast<long long>(block.size()))
            ok = sendAll(fd, block.data(), size_t(std::min<long long>(left, static_cast<long long>(block.size()))));
        shutdown(fd, SHUT_WR);
        while (recv(fd, &c, 1, 0) > 0) {
        }
        close(fd);
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// One download of the origin's answer, directly (socksPort 0) or through a SOCKS5 proxy.
// Seconds taken, or a negative number when it failed or came short.
double download(uint16_t originPort, uint16_t socksPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(socksPort ? socksPort : originPort);
    // The clock starts before connect, so the time includes the connection and the SOCKS
    // handshake.
    const auto start = std::chrono::steady_clock::now();
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (ok && socksPort) {
        char reply[10];
        const char request[] = {5, 1, 0, 1, 127, 0, 0, 1, char(originPort >> 8), char(originPort & 0xFF)};
        ok = sendAll(fd, "\x05\x01\x00", 3) && recvExactly(fd, reply, 2) && reply[1] == 0 && sendAll(fd, request, sizeof request)
            && recvExactly(fd, reply, 10) && reply[1] == 0;
    }
    const std::string get = "GET /download HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ok = ok && sendAll(fd, get.data(), get.size());
    long long received = 0;
    std::vector<char> buffer(256 * 1024);
    // Reads until the origin closes, which happens after the whole body.
    while (ok) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        received += n;
    }
    close(fd);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // received includes the response header, so a complete 268,435,456-byte body makes it larger
    // than kDownload; any short body gives -1.
    return ok && received > kDownload ? seconds : -1;
}

// Up to 100 attempts 50 ms apart, about 5 seconds in all.
bool waitForPort(uint16_t port)
{
    for (int i = 0; i < 100; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(fd);
        if (up)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// lumora-core with a direct and a shadowsocks inbound, ss-server, and ss-local in front of it.
struct Roads
{
    QTemporaryDir dir;
    Origin origin;
    std::vector<std::unique_ptr<QProcess>> processes;
    // Ports are taken before the constructor body runs, so the config and the command lines below
    // can name them.
    uint16_t coreDirect = freePort();
    uint16_t coreShadowsocks = freePort();
    uint16_t ssServer = freePort();
    uint16_t ssLocal = freePort();
    std::string error;

    explicit Roads(const QString &method)
    {
        const QString ssServerProgram = QStandardPaths::findExecutable("ss-server");
        const QString ssLocalProgram = QStandardPaths::findExecutable("ss-local");
        // Leaves no process started, and the benchmarks skip with this message.
        if (ssServerProgram.isEmpty() || ssLocalProgram.isEmpty()) {
            error = "ss-server / ss-local not found (apt-get install shadowsocks-libev)";
            return;
        }
        auto inbound = [](const char *tag, uint16_t port) {
            return QJsonObject{{"type", "mixed"}, {"tag", tag}, {"listen", "127.0.0.1"}, {"listen_port", port}};
        };
        // Traffic from ss-in goes to the shadowsocks outbound, and everything else falls to the
        // direct outbound.
        const QJsonObject config{
            {"log", QJsonObject{{"level", "warn"}}},
            {"inbounds", QJsonArray{inbound("direct-in", coreDirect), inbound("ss-in", coreShadowsocks)}},
            {"outbounds", QJsonArray{QJsonObject{{"type", "direct"}, {"tag", "direct"}},
                                     QJsonObject{{"type", "shadowsocks"}, {"tag", "ss"}, {"server", "127.0.0.1"}, {"server_port", ssServer},
                                                 {"method", method}, {"password", kPassword}}}},
            {"route", QJsonObject{{"rules", QJsonArray{QJsonObject{{"inbound", QJsonArray{"ss-in"}}, {"outbound", "ss"}}}}, {"final", "direct"}}},
        };
        QFile file(dir.filePath("config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(config).toJson());
        file.close();
        start(LUMORA_CORE_PROGRAM, {"run", "-c", file.fileName()});
        const QStringList common{"-k", kPassword, "-m", method};
        start(ssServerProgram, QStringList{"-s", "127.0.0.1", "-p", QString::number(ssServer)} + common);
        start(ssLocalProgram, QStringList{"-s", "127.0.0.1", "-p", QString::number(ssServer), "-b", "127.0.0.1", "-l",
                                          QString::number(ssLocal)} + common);
        // Every port is checked even after one fails, and any failure sets the same error.
        for (uint16_t port : {coreDirect, coreShadowsocks, ssServer, ssLocal})
            if (!waitForPort(port))
                error = "a server did not start";
    }
    // Each process gets up to 3 seconds to exit after kill.
    ~Roads()
    {
        for (auto &p : processes) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
    // The child's errors appear on this program's stderr, and its stdout is discarded.
    void start(const QString &program, const QStringList &arguments)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(program, arguments);
        p->waitForStarted();
        processes.push_back(std::move(p));
    }
};

// For an even count this takes the upper middle value; for 7 values, index 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Bytes per second in MiB, e.g. 256 MiB in 0.5 s gives 512.
double mbps(double seconds)
{
    return double(kDownload) / seconds / (1024 * 1024);
}

// Rounds of (ours, theirs); counters in MiB/s and ours/theirs throughput.
template<typename Ours, typename Theirs>
void compare(benchmark::State &state, const char *oursName, const char *theirsName, Ours ours, Theirs theirs)
{
    std::vector<double> a, b, ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Ours always runs first in each round, with theirs right after it under the same
            // conditions.
            const double ta = ours();
            const double tb = theirs();
            // One failed or short download ends the whole comparison, with no counters set.
            if (ta < 0 || tb < 0) {
                state.SkipWithError("a download failed or came short");
                return;
            }
            a.push_back(mbps(ta));
            b.push_back(mbps(tb));
            // The time ratio theirs/ours equals the throughput ratio ours/theirs: 0.6 s against
            // 0.5 s gives 1.2, ours 20% faster.
            ratios.push_back(tb / ta);
        }
    }
    state.counters[std::string(oursName) + "_MiBps"] = median(a);
    state.counters[std::string(theirsName) + "_MiBps"] = median(b);
    state.counters["ratio"] = median(ratios);
}

void BM_CoreDirectVsNoProxy(benchmark::State &state)
{
    // The cipher goes unused on the direct path, but Roads starts every server, the shadowsocks
    // ones included.
    Roads roads(QStringLiteral("chacha20-ietf-poly1305"));
    if (!roads.error.empty())
        return state.SkipWithError(roads.error.c_str());
    const uint16_t origin = roads.origin.port();
    compare(state, "core_direct", "no_proxy", [&] { return download(origin, roads.coreDirect); }, [&] { return download(origin, 0); });
}

void BM_CoreShadowsocksVsSsLocal(benchmark::State &state)
{
    // Argument 0 selects chacha20-ietf-poly1305 and 1 selects aes-256-gcm.
    const QString method = state.range(0) == 0 ? QStringLiteral("chacha20-ietf-poly1305") : QStringLiteral("aes-256-gcm");
    state.SetLabel(method.toStdString());
    Roads roads(method);
    if (!roads.error.empty())
        return state.SkipWithError(roads.error.c_str());
    const uint16_t origin = roads.origin.port();
    compare(state, "core_ss", "ss_local", [&] { return download(origin, roads.coreShadowsocks); },
            [&] { return download(origin, roads.ssLocal); });
}

} // namespace

// One iteration, so compare's outer loop runs once and holds all kRounds rounds; the counters
// carry the result.
BENCHMARK(BM_CoreDirectVsNoProxy)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CoreShadowsocksVsSsLocal)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    // The Qt application object is created before any Roads starts its QProcess children.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
