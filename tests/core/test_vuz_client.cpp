/*
 * Tests the client for a local helper service. Each test gets a new FakeHttp server on a free
 * port, and LUMORA_VUZ_PORT is pointed at it, so every request the client makes is recorded in
 * m_vuz->requests and can be checked. The tests cover the form-encoded body of a run request and
 * its per-user key, the close request, and failures when nothing listens or the answer is held
 * back. The last test starts a real child process from a shell script and follows its output
 * through a StderrCapture until a close request ends it.
 */
#include "core/vuz_process.h"
#include "fake_http.h"
#include "platform/vuz_key.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Listening on port 0 lets the system choose a free port. The server is destroyed on return, which
// closes it, so the returned port normally has no listener behind it.
int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Tests switch the target between the fake server and a closed port by changing this variable
// before each call.
void usePort(int port)
{
    qputenv("LUMORA_VUZ_PORT", QByteArray::number(port));
}

// Sends this process's stderr to a file while alive, so the console output can be read.
class StderrCapture
{
public:
    // Flushing first keeps output written before the capture on the real console. dup saves the
    // original descriptor, and dup2 points descriptor 2 at the file, which is truncated and made
    // owner-only. The temporary fd can be closed because descriptor 2 now holds the file open.
    explicit StderrCapture(const QString &path) : m_path(path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Flushing before dup2 makes sure pending output still lands in the file, not on the restored
    // console.
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    // The whole file is read on every call, so QTRY polling sees output as it arrives. It returns
    // an empty string if the file cannot be opened.
    QString text() const
    {
        std::fflush(stderr);
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

private:
    QString m_path;
    int m_saved = -1;
};

// Signal 0 sends nothing; kill only checks whether a process with this id can be reached.
bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class TestVuzClient : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // init replaces this server and cleanup deletes it, so each test starts with an empty request
    // list.
    FakeHttp *m_vuz = nullptr;

private slots:
    void initTestCase()
    {
        TestEnv::isolateHome(m_home);
    }
    void init()
    {
        m_vuz = new FakeHttp(this);
        QVERIFY(m_vuz->listen() > 0);
        usePort(m_vuz->port());
    }
    void cleanup()
    {
        delete m_vuz;
        m_vuz = nullptr;
    }

    void runCoreSendsConfigPortsAndKey()
    {
        // Characters that form encoding must carry: separators, plus, percent, spaces, non-ASCII.
        const QString config = QStringLiteral(R"({"outbounds":[{"tag":"a&b=c+d %41 香港 🇯🇵"}],"x":"1;2"})");
        const HttpReply reply = TestEnv::run(runCoreWithVUZ(config));
        QCOMPARE(reply.status, 200);

        // Exactly one request, so the client does not retry or send a preliminary call.
        QCOMPARE(m_vuz->requests.size(), 1);
        const auto &req = m_vuz->requests[0];
        QCOMPARE(req.method + ' ' + req.path, QByteArray("POST /run_core"));
        QCOMPARE(req.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The Origin must carry the same port the request went to.
        QCOMPARE(req.header("Origin"), QStringLiteral("http://127.0.0.1:%1").arg(m_vuz->port()).toUtf8());
        const auto fields = req.formFields();
        QCOMPARE(fields.size(), 3);
        // The decoded value must equal the original text exactly, which proves each special
        // character survived the encoding round trip.
        QCOMPARE(fields[0], (QPair<QString, QString>{"config", config}));
        QCOMPARE(fields[1], (QPair<QString, QString>{"inboudPorts", "[]"}));
        QCOMPARE(fields[2].first, QStringLiteral("key"));
        // The per-user key, kept in a file only the user can read.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(fields[2].second).hasMatch());
        QCOMPARE(fields[2].second, VuzKey::loadOrCreate());
        // 0x0077 covers every group and other permission bit: read, write and execute for both. An
        // empty result means only the owner has any access.
        QCOMPARE(QFile::permissions(VuzKey::path()) & 0x0077, QFileDevice::Permissions());
    }

    void closeCoreSendsOnlyTheKey()
    {
        const VoidResult r = TestEnv::run(closeCoreWithVUZ());
        QVERIFY(!r.isFailure());
        QCOMPARE(m_vuz->requests.size(), 1);
        QCOMPARE(m_vuz->requests[0].path, QByteArray("/close_core"));
        const auto fields = m_vuz->requests[0].formFields();
        // Only the key is sent: no config and no inboudPorts.
        QCOMPARE(fields.size(), 1);
        QCOMPARE(fields[0].first, QStringLiteral("key"));
    }

    void serviceGone()
    {
        // Nothing listens on this port, so the run request throws an exception.
        usePort(closedPort());
        QVERIFY_THROWS_EXCEPTION(std::exception, TestEnv::run(runCoreWithVUZ(QStringLiteral("{}"))));
        // Stopping is best effort: logged, never a failure.
        QVERIFY(!TestEnv::run(closeCoreWithVUZ()).isFailure());
    }

    void serviceThatHoldsItsAnswer()
    {
        // The handler delays its answer past the point where the client gives up.
        m_vuz->handler = [](const FakeHttp::Request &) { return FakeHttp::Answer{200, "ok", 8000}; };
        QElapsedTimer t;
        t.start();
        QVERIFY_THROWS_EXCEPTION(std::exception, TestEnv::run(runCoreWithVUZ(QStringLiteral("{}"))));
        // Both calls must end between 4500 and 6500 ms. The elapsed time is printed if the check
        // fails.
        QVERIFY2(t.elapsed() >= 4500 && t.elapsed() < 6500, qPrintable(QString::number(t.elapsed())));
        t.restart();
        QVERIFY(!TestEnv::run(closeCoreWithVUZ()).isFailure());
        QVERIFY2(t.elapsed() >= 4500 && t.elapsed() < 6500, qPrintable(QString::number(t.elapsed())));
    }

    // The service is started once, its output reaches the console prefixed, and quitting
    // asks it to close before ending its process; a refused close leaves it alone.
    void serviceProcessLifecycle()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pids"));
        const QString script = dir.filePath(QStringLiteral("vuz"));
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The script appends its own PID to the file and writes one line to stdout and one to
            // stderr. exec then turns the same PID into sleep, so the recorded PID stays alive.
            f.write(QStringLiteral("#!/bin/sh\necho $$ >> '%1'\necho hello from the service\necho complaint >&2\n"
                                   "exec sleep 60\n")
                        .arg(pidFile)
                        .toLocal8Bit());
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // This variable names the program to start in place of the real service.
        qputenv("LUMORA_VUZ_PROGRAM", script.toLocal8Bit());

        // The capture starts before runVUZ so the child's forwarded output lands in the file.
        StderrCapture console(dir.filePath(QStringLiteral("stderr")));
        QVERIFY(!TestEnv::run(runVUZ()).isFailure());
        // Both stderr and stdout lines must appear with the "VUZ: " prefix.
        QTRY_VERIFY_WITH_TIMEOUT(console.text().contains(QLatin1String("VUZ: complaint")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(console.text().contains(QLatin1String("VUZ: hello from the service")), 10000);
        QVERIFY(!TestEnv::run(runVUZ()).isFailure());
        // The pause gives a wrongly started second copy time to append its PID.
        QTest::qWait(300);
        QFile pids(pidFile);
        QVERIFY(pids.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = pids.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 1); // never started twice
        const qint64 pid = lines[0].toLongLong();
        QVERIFY(processAlive(pid));

        // Here the close request cannot be delivered, so quitting must leave the process running.
        usePort(closedPort());
        QVERIFY(!TestEnv::run(quitVUZ()).isFailure());
        QTest::qWait(300);
        QVERIFY(processAlive(pid));

        usePort(m_vuz->port());
        // Now the fake server answers the close request, and the process must then end within 5000
        // ms.
        QVERIFY(!TestEnv::run(quitVUZ()).isFailure());
        QCOMPARE(m_vuz->requestsTo("/close_vuz").size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 5000);

        // Nothing is held any more: no further request.
        QVERIFY(!TestEnv::run(quitVUZ()).isFailure());
        QCOMPARE(m_vuz->requestsTo("/close_vuz").size(), 1);
        // Unset so that later tests do not start this script.
        qunsetenv("LUMORA_VUZ_PROGRAM");
    }
};

QTEST_GUILESS_MAIN(TestVuzClient)
#include "test_vuz_client.moc"
