// Bootstrap document download against a package index served on loopback.
#include "api/updater.h"
#include "foundation/result.h"
#include "l10n/app_localizations.h"
#include "package_fixtures.h"
#include "test_env.h"

#include <QDirIterator>
#include <QTcpServer>
#include <QTest>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

// Registers FixtureReply as a metatype so that it can be a QTest column type in addColumn and
// QFETCH.
Q_DECLARE_METATYPE(FixtureReply)

namespace {

// Every source, as the server sees it when the hosts are base("/index"), base("/a"), ...
const QStringList kSourcePaths = {
    QStringLiteral("/index/simple/abcdfu1234/"),
    QStringLiteral("/a/simple/abcdfu1234/"),
    QStringLiteral("/b/pypi/simple/abcdfu1234/"),
    QStringLiteral("/index/simple/abcdfu1234/"),
    QStringLiteral("/c/pypi/simple/abcdfu1234/"),
    QStringLiteral("/a/simple/bbcdfu12340/"),
    QStringLiteral("/b/pypi/simple/bbcdfu12340/"),
    QStringLiteral("/c/pypi/simple/bbcdfu12341/"),
    QStringLiteral("/index/simple/bbcdfu12340/"),
    QStringLiteral("/s1/simple/abcdfu1234/"),
    QStringLiteral("/s2/simple/abcdfu1234/"),
};

// Binds a loopback listener on a port the system picks and returns that number. The listener
// closes when the function returns, so a later connection to the port finds nothing listening,
// which gives the unreachable-host row its host.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when `probe` goes
}

// Lists the pathname of each tar header in a gzip archive held in memory, without extracting
// anything. The loop ends at the first status other than ARCHIVE_OK, whether that is the end or an
// error. The unique_ptr frees the reader on return.
QStringList entryNames(const QByteArray &gz)
{
    QStringList names;
    std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_open_memory(a.get(), gz.constData(), size_t(gz.size()));
    archive_entry *e = nullptr;
    while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK)
        names << QString::fromUtf8(archive_entry_pathname(e));
    return names;
}

// Everything below `root`, relative, with symbolic links marked "@".
QStringList tree(const QString &root)
{
    // Hidden and system entries are walked as well, so any leftover dot file or device node
    // appears in the result.
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Each path is made relative to root, and "@" marks a symbolic link, so a link can be told
        // apart from a real directory of the same name.
        out << QDir(root).relativeFilePath(it.filePath()) + (it.fileInfo().isSymLink() ? QStringLiteral("@") : QString());
    }
    // Sorting makes the list independent of the order in which the directory iterator visits
    // entries.
    out.sort();
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An unreadable file yields the "<missing>" marker instead of empty bytes, so a file that was
    // never created differs from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// Each test gets a fresh loopback package index and a fresh TMPDIR in init. The build settings
// point every configured host at a different path prefix of that one server. The tests then check
// the exact sequence of requested paths through targets(), and check that the code under test left
// nothing in its temporary directory.
class TestBootstrapData : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test case. TestEnv::useSettings rewrites the settings in it for each
    // test, and again for the unreachable row.
    QTemporaryDir m_settingsDir;
    // Replaced in init for each test, so leftInTemp sees only what the current test left behind.
    std::unique_ptr<QTemporaryDir> m_tmp; // TMPDIR of the code under test
    std::unique_ptr<PackageIndexServer> m_index;

    // Gives each host its own prefix ("/index", "/a", "/b", "/c", "/s1", "/s2") so that targets()
    // shows which host received each request. A non-empty indexHost replaces only the index host,
    // as when the unreachable row points it at a closed port.
    OJson hostSettings(const QString &indexHost = QString()) const
    {
        return OJson{
            {"packageIndexHost", toStd(indexHost.isEmpty() ? m_index->base(QStringLiteral("/index")) : indexHost)},
            {"packageMirrorA", toStd(m_index->base(QStringLiteral("/a")))},
            {"packageMirrorB", toStd(m_index->base(QStringLiteral("/b")))},
            {"packageMirrorC", toStd(m_index->base(QStringLiteral("/c")))},
            {"serviceHost1", toStd(m_index->base(QStringLiteral("/s1")))},
            {"serviceHost2", toStd(m_index->base(QStringLiteral("/s2")))},
        };
    }

    // A working source: index page linking a package whose document is {"from": tag}.
    void putGoodSource(const QString &sourcePath, const QString &tag)
    {
        // The package's document carries "from" set to the tag, so the test can tell which source
        // won, and an empty api_url list.
        const QString file = QStringLiteral("/files/%1.tar.gz").arg(tag);
        m_index->putFile(file, bootstrapPackage(QByteArray("{\"from\":\"") + tag.toUtf8() + "\",\"api_url\":[]}"));
        // The link text is "<tag>.tar.gz", which qualifies the link on the index page.
        m_index->putPage(sourcePath, {{file, tag + QStringLiteral(".tar.gz")}});
    }

    // Hidden entries are included so that dot files left by a download or extraction also count.
    QStringList leftInTemp() const { return QDir(m_tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settingsDir.isValid());
        installAppLocalizations(QLocale(QStringLiteral("en_US")));
    }

    void init()
    {
        // The server must exist before useSettings, because hostSettings reads m_index->base.
        m_index = std::make_unique<PackageIndexServer>();
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        // TMPDIR is set before any code under test runs, so its temporary files land in the
        // per-test folder that leftInTemp inspects.
        qputenv("TMPDIR", m_tmp->path().toLocal8Bit());
        TestEnv::useSettings(m_settingsDir, hostSettings());
    }

    void cleanup()
    {
        qunsetenv("TMPDIR");
        // Data rows install other locales, so the default is restored for the next test.
        installAppLocalizations(QLocale(QStringLiteral("en_US")));
    }

    // zh_HK is expected to get the same message as zh_CN.
    void allSourcesFailOneAfterAnotherInTableOrder_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("message");
        QTest::newRow("en_US") << "en_US" << "Failed to read update data";
        QTest::newRow("zh_CN") << "zh_CN" << "无法读取更新信息";
        QTest::newRow("zh_HK") << "zh_HK" << "无法读取更新信息";
    }
    void allSourcesFailOneAfterAnotherInTableOrder()
    {
        QFETCH(QString, locale);
        QFETCH(QString, message);
        installAppLocalizations(QLocale(locale));
        try {
            // Nothing is served, so every source fails and the localised "all failed" APPException
            // is expected.
            TestEnv::run(readUpdateData());
            QFAIL("readUpdateData succeeded without any source");
        } catch (const APPException &e) {
            QCOMPARE(e.message(), message);
        }
        // Equality with kSourcePaths proves that every source was asked exactly once, in table
        // order, with no archive request. The index page path is asked twice because entries 0 and
        // 3 name the same path.
        QCOMPARE(m_index->targets(), kSourcePaths);
        QCOMPARE(leftInTemp(), QStringList());
    }

    void firstSourceThatYieldsWinsAndLaterOnesAreNotAsked()
    {
        // A 503 from the first source hands over to the next. Sources 2 and 9 are prepared but
        // must never be requested once source 1 yields.
        m_index->put(kSourcePaths[0], FixtureReply{.status = 503, .body = "down"});
        putGoodSource(kSourcePaths[1], QStringLiteral("a"));
        putGoodSource(kSourcePaths[2], QStringLiteral("b"));
        putGoodSource(kSourcePaths[9], QStringLiteral("s1"));

        const OJson document = TestEnv::run(readUpdateData());

        QCOMPARE(fromStd(document.at("from").get<std::string>()), QStringLiteral("a"));
        // Only the failing page, the winning page and its archive were requested, which proves the
        // search stops at the first success.
        QCOMPARE(m_index->targets(), (QStringList{kSourcePaths[0], kSourcePaths[1], QStringLiteral("/files/a.tar.gz")}));
        QCOMPARE(leftInTemp(), QStringList());
    }

    // The rows cover every way a source fails before the next is tried. The index may answer
    // non-200 even with a valid link, or hang past the deadline. Its only link may have text that
    // is not a .tar.gz name. The archive may answer 404, not be gzip, be truncated, lack the
    // expected document, hold an empty one, or start outside its folder. archiveAsked records
    // whether the archive request should appear in targets().
    void aFailingSourceHandsOverToTheNext_data()
    {
        QTest::addColumn<FixtureReply>("index");
        QTest::addColumn<FixtureReply>("archive");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<bool>("archiveAsked");

        const QByteArray page = indexPage({{QStringLiteral("/files/bad.tar.gz"), QStringLiteral("bad.tar.gz")}});
        const FixtureReply goodPage{.status = 200, .body = page};
        const FixtureReply none{.status = 404};
        auto file = [](QByteArray bytes) { return FixtureReply{.status = 200, .body = std::move(bytes)}; };
        const QByteArray package = bootstrapPackage("{\"from\":\"bad\"}");

        // The replies are never served here, because the index host points at a closed port and no
        // request for source 0 reaches the server.
        QTest::newRow("unreachable host") << none << none << true << false;
        // A 404 counts as failure even though the body holds a usable link, so the archive is
        // never fetched.
        QTest::newRow("index answers 404") << FixtureReply{.status = 404, .body = page} << file(package) << false << false;
        QTest::newRow("index answers 500 with a link") << FixtureReply{.status = 500, .body = page} << file(package) << false << false;
        QTest::newRow("index beyond the deadline") << FixtureReply{.hang = true} << file(package) << false << false;
        QTest::newRow("only a wheel") << file(indexPage({{QStringLiteral("/files/bad.tar.gz"), QStringLiteral("p-1.0-py3-none-any.whl")}}))
                                      << file(package) << false << false;
        QTest::newRow("address ends in .tar.gz, text does not")
            << file(indexPage({{QStringLiteral("/files/bad.tar.gz"), QStringLiteral("download")}})) << file(package) << false << false;
        QTest::newRow("archive answers 404") << goodPage << FixtureReply{.status = 404, .body = package} << false << true;
        QTest::newRow("archive not gzip") << goodPage << file("PK\x03\x04 not a tarball") << false << true;
        QTest::newRow("archive truncated") << goodPage << file(package.left(package.size() / 2)) << false << true;
        QTest::newRow("no abcdfu8964/data.json")
            << goodPage
            << file(buildTarGz({{QStringLiteral("p-1.0/"), TarEntry::Directory, {}, {}},
                                {QStringLiteral("p-1.0/data.json"), TarEntry::File, "{}", {}}}))
            << false << true;
        QTest::newRow("empty data.json") << goodPage << file(bootstrapPackage(QByteArray())) << false << true;
        QTest::newRow("first entry leaves the folder")
            << goodPage
            << file(buildTarGz({{QStringLiteral("../p-1.0/"), TarEntry::Directory, {}, {}},
                                {QStringLiteral("../p-1.0/abcdfu8964/data.json"), TarEntry::File, "{\"from\":\"bad\"}", {}}}))
            << false << true;
    }
    void aFailingSourceHandsOverToTheNext()
    {
        QFETCH(FixtureReply, index);
        QFETCH(FixtureReply, archive);
        QFETCH(bool, unreachable);
        QFETCH(bool, archiveAsked);

        // Only the index host moves to the closed port. The mirrors stay on the server, so source
        // 1 can still win.
        if (unreachable)
            TestEnv::useSettings(m_settingsDir, hostSettings(QStringLiteral("http://127.0.0.1:%1").arg(closedPort())));
        m_index->put(kSourcePaths[0], index);
        m_index->put(QStringLiteral("/files/bad.tar.gz"), archive);
        putGoodSource(kSourcePaths[1], QStringLiteral("a"));

        const OJson document = TestEnv::run(readUpdateData());

        QCOMPARE(fromStd(document.at("from").get<std::string>()), QStringLiteral("a"));
        // The expected request sequence is built from the flags. An unreachable source 0 leaves no
        // trace, and a page that fails before its link is followed adds no archive request.
        QStringList expected;
        if (!unreachable)
            expected << kSourcePaths[0];
        if (archiveAsked)
            expected << QStringLiteral("/files/bad.tar.gz");
        expected << kSourcePaths[1] << QStringLiteral("/files/a.tar.gz");
        QCOMPARE(m_index->targets(), expected);
        QCOMPARE(leftInTemp(), QStringList());
    }

    // The rows give a document that unpacks but is not a JSON object. That stops the whole search
    // with a decoding error instead of trying the next source.
    void aDocumentThatIsNotAJsonObjectEndsTheSearch_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("<html>maintenance</html>");
        QTest::newRow("JSON array") << QByteArray("[\"https://api.example\"]");
        QTest::newRow("JSON text") << QByteArray("\"api\"");
    }
    void aDocumentThatIsNotAJsonObjectEndsTheSearch()
    {
        QFETCH(QByteArray, text);
        m_index->putFile(QStringLiteral("/files/odd.tar.gz"), bootstrapPackage(text));
        m_index->putPage(kSourcePaths[0], {{QStringLiteral("/files/odd.tar.gz"), QStringLiteral("odd.tar.gz")}});
        putGoodSource(kSourcePaths[1], QStringLiteral("a"));

        bool threw = false;
        try {
            TestEnv::run(readUpdateData());
        } catch (const APPException &e) {
            QFAIL(qPrintable(QStringLiteral("expected the decoding error, got: ") + e.message()));
        } catch (const std::exception &) {
            threw = true;
        }
        QVERIFY(threw);
        // Source 1 was prepared with a good package but never asked, which proves the search ended
        // at the bad document.
        QCOMPARE(m_index->targets(), (QStringList{kSourcePaths[0], QStringLiteral("/files/odd.tar.gz")}));
    }

    // The rows fix the link choice. The last anchor with an href and with text ending in .tar.gz
    // wins, whatever its href ends in. Text from child elements is joined, and anchors without
    // href are skipped. The href is resolved against the page address, keeps any fragment, and has
    // its HTML entities decoded.
    void indexPageGivesTheLastTarGzLinkResolved_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("expected"); // a path on the server, or an absolute address

        // The page is /a/simple/abcdfu1234/, and ../../ climbs to /a/, giving
        // /a/packages/bb/p-1.1.tar.gz#sha256=22. The later wheel link does not count because its
        // text is not a .tar.gz name.
        QTest::newRow("several: the last, relative with ..")
            << indexPage({{QStringLiteral("../../packages/aa/p-1.0.tar.gz#sha256=11"), QStringLiteral("p-1.0.tar.gz")},
                          {QStringLiteral("../../packages/bb/p-1.1.tar.gz#sha256=22"), QStringLiteral("p-1.1.tar.gz")},
                          {QStringLiteral("../../packages/cc/p-1.1-py3-none-any.whl"), QStringLiteral("p-1.1-py3-none-any.whl")}})
            << "/a/packages/bb/p-1.1.tar.gz#sha256=22";
        QTest::newRow("relative to the page's folder")
            << indexPage({{QStringLiteral("p-2.0.tar.gz"), QStringLiteral("p-2.0.tar.gz")}})
            << "/a/simple/abcdfu1234/p-2.0.tar.gz";
        QTest::newRow("from the host's root")
            << indexPage({{QStringLiteral("/files/p-3.0.tar.gz"), QStringLiteral("p-3.0.tar.gz")}}) << "/files/p-3.0.tar.gz";
        QTest::newRow("absolute kept")
            << indexPage({{QStringLiteral("/files/p-1.0.tar.gz"), QStringLiteral("p-1.0.tar.gz")},
                          {QStringLiteral("https://files.example/p/p-4.0.tar.gz"), QStringLiteral("p-4.0.tar.gz")}})
            << "https://files.example/p/p-4.0.tar.gz";
        QTest::newRow("later link whose text lacks .tar.gz is ignored")
            << indexPage({{QStringLiteral("/files/p-1.0.tar.gz"), QStringLiteral("p-1.0.tar.gz")},
                          {QStringLiteral("/files/p-9.9.tar.gz"), QStringLiteral("newest")}})
            << "/files/p-1.0.tar.gz";
        // <b>p-5</b><i>.tar.gz</i> joins into p-5.tar.gz, so /files/x.zip is chosen. The two later
        // anchors lack href and are ignored despite their text.
        QTest::newRow("text in a child element counts, a link without href does not")
            << QByteArray("<html><body><a href=\"/files/x.zip\"><b>p-5</b><i>.tar.gz</i></a>"
                          "<a>p-6.tar.gz</a><a name=\"p\">p-7.tar.gz</a></body></html>")
            << "/files/x.zip";
        QTest::newRow("entities in href decoded")
            << QByteArray("<a href=\"/files/get?name=p&amp;v=1\">p-1.tar.gz</a>") << "/files/get?name=p&v=1";
    }
    void indexPageGivesTheLastTarGzLinkResolved()
    {
        QFETCH(QByteArray, html);
        QFETCH(QString, expected);
        const QString page = QStringLiteral("/a/simple/abcdfu1234/");
        m_index->put(page, FixtureReply{.status = 200, .body = html});

        const QString found = TestEnv::run(fetchAndDownloadPypiPackage(m_index->url(page)));

        // Server paths in the table become full addresses on the loopback server, and absolute
        // addresses are compared as they stand.
        QCOMPARE(found, expected.startsWith(QLatin1String("http")) ? expected : m_index->url(expected));
    }

    void indexPageFailures_data()
    {
        QTest::addColumn<FixtureReply>("reply");
        // Only the "no link" message carries the index address. A non-200 status gives a fixed
        // message.
        QTest::addColumn<QString>("message"); // %1: the index address
        QTest::newRow("status 404") << FixtureReply{.status = 404, .body = indexPage({{"p.tar.gz", "p.tar.gz"}})}
                                    << "Failed to fetch package info from mirror.";
        QTest::newRow("no .tar.gz link") << FixtureReply{.status = 200, .body = indexPage({{"p.whl", "p.whl"}})}
                                         << "No .tar.gz file found for %1 on Tsinghua mirror.";
        // A body with no anchor at all gets the same message as a page with no .tar.gz link.
        QTest::newRow("not HTML") << FixtureReply{.status = 200, .body = "p-1.0.tar.gz"}
                                  << "No .tar.gz file found for %1 on Tsinghua mirror.";
    }
    void indexPageFailures()
    {
        QFETCH(FixtureReply, reply);
        QFETCH(QString, message);
        const QString page = m_index->url(QStringLiteral("/a/simple/abcdfu1234/"));
        m_index->put(QStringLiteral("/a/simple/abcdfu1234/"), reply);
        try {
            TestEnv::run(fetchAndDownloadPypiPackage(page));
            QFAIL("no failure");
        } catch (const APPException &e) {
            QCOMPARE(e.message(), message.contains(QLatin1String("%1")) ? message.arg(page) : message);
        }
    }

    // The archive mixes normal entries with names that climb out with "..", an absolute path, a
    // symbolic link aimed at the outer folder with a file written through it, a hard link to a
    // file outside, a character device and a FIFO. The expected tree shows that only regular files
    // and directories under the target are created. "link" exists as a plain directory holding
    // through.txt, with no "@" mark, and nothing appears beside the target.
    void extractionWritesNothingOutsideItsFolder()
    {
        QTemporaryDir outer;
        const QString target = outer.filePath(QStringLiteral("new/target"));
        const QByteArray gz = buildTarGz({
            {QStringLiteral("pkg/"), TarEntry::Directory, {}, {}},
            {QStringLiteral("pkg/ok.txt"), TarEntry::File, "fresh", {}},
            {QStringLiteral("pkg/empty.txt"), TarEntry::File, {}, {}},
            {QStringLiteral("../escape.txt"), TarEntry::File, "out", {}},
            {QStringLiteral("pkg/../../../escape2.txt"), TarEntry::File, "out", {}},
            {outer.filePath(QStringLiteral("absolute.txt")), TarEntry::File, "out", {}},
            {QStringLiteral("pkg/link"), TarEntry::Symlink, {}, outer.path()},
            {QStringLiteral("pkg/link/through.txt"), TarEntry::File, "in", {}},
            {QStringLiteral("pkg/hard"), TarEntry::Hardlink, {}, outer.filePath(QStringLiteral("victim.txt"))},
            {QStringLiteral("pkg/dev"), TarEntry::CharDevice, {}, {}},
            {QStringLiteral("pkg/fifo"), TarEntry::Fifo, {}, {}},
        });
        // The hostile names must really be in the archive for this test to mean anything.
        QVERIFY(entryNames(gz).contains(QStringLiteral("../escape.txt")));
        // Like the ".." name, the absolute name must survive the archive builder, or the check
        // that it is not extracted would prove nothing.
        QVERIFY(entryNames(gz).contains(outer.filePath(QStringLiteral("absolute.txt"))));

        QFile victim(outer.filePath(QStringLiteral("victim.txt")));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("untouched");
        victim.close();
        QVERIFY(QDir().mkpath(target + QStringLiteral("/pkg")));
        QFile stale(target + QStringLiteral("/pkg/ok.txt"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // Longer stale content proves that extraction truncates. A partial overwrite would leave a
        // tail after "fresh".
        stale.write("a stale and much longer content");
        stale.close();

        m_index->putFile(QStringLiteral("/files/hostile.tar.gz"), gz);
        const std::optional<QString> root =
            TestEnv::run(downloadAndExtractGz(m_index->url(QStringLiteral("/files/hostile.tar.gz")), target));

        // The returned root is the target joined with the first entry's path, "pkg/". The missing
        // parents "new/target" are created on the way.
        QCOMPARE(root, std::optional<QString>(target + QStringLiteral("/pkg")));
        QCOMPARE(tree(outer.path()), (QStringList{"new", "new/target", "new/target/pkg", "new/target/pkg/empty.txt",
                                                  "new/target/pkg/link", "new/target/pkg/link/through.txt",
                                                  "new/target/pkg/ok.txt", "victim.txt"}));
        QCOMPARE(readAll(target + QStringLiteral("/pkg/ok.txt")), QByteArray("fresh"));
        QCOMPARE(readAll(target + QStringLiteral("/pkg/empty.txt")), QByteArray());
        // The hard-link entry named victim.txt, yet its content is unchanged.
        QCOMPARE(readAll(outer.filePath(QStringLiteral("victim.txt"))), QByteArray("untouched"));
    }

    // The root column encodes three outcomes. A relative path is the first entry joined to the
    // target, whether that entry is a directory or a file. A non-2xx answer or an archive with no
    // entries gives no root. A first entry of ".." or "./", or a body that is not gzip, throws.
    void extractionResult_data()
    {
        QTest::addColumn<FixtureReply>("reply");
        QTest::addColumn<QString>("root"); // relative to the target; "-" none; "!" throws

        auto file = [](QByteArray bytes) { return FixtureReply{.status = 200, .body = std::move(bytes)}; };
        QTest::newRow("package") << file(bootstrapPackage("{}", QStringLiteral("abcdfu1234-2.1"))) << "abcdfu1234-2.1";
        QTest::newRow("first entry a file") << file(buildTarGz({{QStringLiteral("p/a.txt"), TarEntry::File, "a", {}}})) << "p/a.txt";
        QTest::newRow("answer 404") << FixtureReply{.status = 404, .body = bootstrapPackage("{}")} << "-";
        QTest::newRow("answer 500") << FixtureReply{.status = 500, .body = bootstrapPackage("{}")} << "-";
        QTest::newRow("no entries") << file(buildTarGz({})) << "-";
        QTest::newRow("first entry ..") << file(buildTarGz({{QStringLiteral("../p/"), TarEntry::Directory, {}, {}},
                                                            {QStringLiteral("p/a.txt"), TarEntry::File, "a", {}}}))
                                        << "!";
        QTest::newRow("first entry the folder itself") << file(buildTarGz({{QStringLiteral("./"), TarEntry::Directory, {}, {}},
                                                                           {QStringLiteral("./p/a.txt"), TarEntry::File, "a", {}}}))
                                                       << "!";
        QTest::newRow("not gzip") << file("just text") << "!";
    }
    void extractionResult()
    {
        QFETCH(FixtureReply, reply);
        QFETCH(QString, root);
        QTemporaryDir outer;
        const QString target = outer.filePath(QStringLiteral("x/y"));
        m_index->put(QStringLiteral("/files/p.tar.gz"), reply);
        auto task = downloadAndExtractGz(m_index->url(QStringLiteral("/files/p.tar.gz")), target);

        if (root == QLatin1String("!")) {
            QVERIFY_THROWS_EXCEPTION(std::exception, TestEnv::run(std::move(task)));
            // Nothing was unpacked, inside the target or beside it.
            for (const QString &path : tree(outer.path()))
                QVERIFY2(path == QLatin1String("x") || path == QLatin1String("x/y"), qPrintable(path));
            return;
        }
        const std::optional<QString> got = TestEnv::run(std::move(task));
        if (root == QLatin1String("-")) {
            QCOMPARE(got, std::nullopt);
            return;
        }
        QCOMPARE(got, std::optional<QString>(target + QLatin1Char('/') + root));
        QVERIFY(QFileInfo::exists(*got));
    }

    // readUpdateData2 returns the document text exactly as packed, with UTF-8 kept, or an empty
    // string when the package holds no document. In both cases it deletes what it unpacked.
    void readUpdateData2RemovesTheUnpackedFolder_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("text");
        QTest::newRow("document") << bootstrapPackage("{\"version\":{\"current\":\"1.2.3\"},\"note\":\"中文\"}")
                                  << QString::fromUtf8("{\"version\":{\"current\":\"1.2.3\"},\"note\":\"中文\"}");
        QTest::newRow("no document") << buildTarGz({{QStringLiteral("p-1.0/"), TarEntry::Directory, {}, {}},
                                                    {QStringLiteral("p-1.0/PKG-INFO"), TarEntry::File, "x", {}}})
                                     << QString();
    }
    void readUpdateData2RemovesTheUnpackedFolder()
    {
        QFETCH(QByteArray, package);
        QFETCH(QString, text);
        QTemporaryDir temp;
        QFile keep(temp.filePath(QStringLiteral("unrelated.txt")));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        m_index->putFile(QStringLiteral("/files/p.tar.gz"), package);
        // The package is served behind a real index page, so the full page-then-archive path runs.
        m_index->putPage(kSourcePaths[1], {{QStringLiteral("/files/p.tar.gz"), QStringLiteral("p.tar.gz")}});

        const QString got = TestEnv::run(readUpdateData2(m_index->url(kSourcePaths[1]), temp.path()));

        QCOMPARE(got, text);
        // The unrelated file shows that only the unpacked folder is removed from the given
        // directory, not the directory's other contents.
        QCOMPARE(tree(temp.path()), QStringList{QStringLiteral("unrelated.txt")});
    }
};

QTEST_GUILESS_MAIN(TestBootstrapData)
#include "tst_bootstrap_data.moc"
