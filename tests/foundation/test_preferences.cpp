/*
 * Tests how GlobalProvider saves and loads its preferences through JsonFileStore, which holds one
 * JSON document as text under kKey in a JSON file. Each test uses a PrefsFixture with its own
 * temporary folder: it writes a raw document or starts empty, builds an offline provider over a
 * store, calls tryLoadPreference or init, and then checks the getters and what the file holds.
 * Saves are detached, so a test waits and flushes the store before it reads the file. The same
 * executable also runs as a child writer when given --prefs-writer, and the kill test uses that to
 * interrupt saves partway through.
 */
#include "core/utils.h"
#include "global_state.h"
#include "platform/json_file_store.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

// Key the provider's whole document is stored under; the fixture reads and writes it directly to
// plant or inspect the raw text.
const QString kKey = QStringLiteral("GlobalProvider");

// One preferences file in a private folder, and providers made over it.
struct PrefsFixture
{
    // Deleted with the fixture, so each test and each data row starts with no preferences file and
    // no kept copies.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("preferences.json")); }

    // Each call makes a new store object on the same file, separate from the one handed to the
    // provider.
    std::unique_ptr<JsonFileStore> store() const { return std::make_unique<JsonFileStore>(path()); }

    std::unique_ptr<GlobalProvider> provider(PreferencesStore &s) const
    {
        const auto o = GlobalProvider::Options::offline(&s);
        return std::make_unique<GlobalProvider>(o);
    }

    // Goes through its own short-lived store before the provider under test exists, so the
    // provider loads exactly this text.
    void writeDocument(const QString &text) const
    {
        auto s = store();
        TestEnv::run(s->setString(kKey, text));
    }

    QString storedDocument() const
    {
        auto s = store();
        // An absent key reads as an empty string, so isEmpty on the result means nothing has been
        // saved yet.
        return TestEnv::run(s->getString(kKey)).value_or(QString());
    }

    QStringList keptCopies() const
    {
        // Copies named like preferences.unloaded-*.json appear only when a document failed to load
        // completely; partialLoad expects none or exactly one.
        return QDir(dir.path()).entryList({QStringLiteral("*.unloaded-*.json")}, QDir::Files);
    }
};

// Builds one profile record with every key in a fixed order and returns it as JSON text; "nodes"
// is a string holding an empty array, and the id is also put into the content URL so each
// profile's content differs.
QString profileJson(const QString &id, const QString &name)
{
    OJson j = OJson::object();
    j["id"] = id.toStdString();
    for (const char *k : {"userID", "pladID", "iapData", "payment"})
        j[k] = "";
    j["lastUpdate"] = "2024-01-02T03:04:05.006";
    j["name"] = name.toStdString();
    j["data"] = "";
    j["profileType"] = 0;
    j["profileRunType"] = 0;
    j["profileContentType"] = 1;
    j["content"] = "https://example.test/" + id.toStdString();
    j["total"] = 0;
    j["nodes"] = "[]";
    j["used"] = 0;
    j["webUrl"] = "";
    j["expiredDate"] = 0;
    j["updateInterval"] = 0;
    return QString::fromStdString(j.dump());
}

void waitForSaves(JsonFileStore &s)
{
    // Saves are detached: let them reach the store, then wait for the disk.
    QTest::qWait(50);
    // The flush only covers saves the store has already received, which is why the wait comes
    // first.
    TestEnv::run(s.flush());
}

} // namespace

class PreferencesTest : public QObject
{
    Q_OBJECT

private slots:
    // An empty store loads nothing and emits no changed signal; the first setter then saves the
    // whole document, all 18 keys, not only the one that changed.
    void emptyStore_loadsNothingThenFirstChangeWritesWholeDocument()
    {
        PrefsFixture fx;
        auto s = fx.store();
        auto gp = fx.provider(*s);
        QSignalSpy spy(gp.get(), &GlobalProvider::changed);
        TestEnv::run(gp->tryLoadPreference());
        QCOMPARE(spy.count(), 0);
        gp->setProxyIpv6(true);
        waitForSaves(*s);
        const OJson doc = OJson::parse(fx.storedDocument().toStdString());
        QStringList keys;
        for (auto it = doc.begin(); it != doc.end(); ++it)
            keys << QString::fromStdString(it.key());
        // QStringList comparison depends on order, so this checks the order of the stored keys as
        // well as the set of keys.
        QCOMPARE(keys, (QStringList{"_enabledMixed", "_enabledTun", "_filterTimeout", "_sortNodesByDelay", "_proxyIpv6",
                                    "_agreePrivacyPolicy", "_useDarkMode", "_usingProfileId", "_tunMode", "_language",
                                    "_region", "_mixedPort", "_clashApiPort", "_clashApiPwd", "_directAPIPort",
                                    "_ipRoute", "_routeType", "_allProfile"}));
        QCOMPARE(doc["_proxyIpv6"].get<bool>(), true);
    }

    // What a damaged document leaves loaded: everything before the failing key.
    void partialLoad_data()
    {
        // "complete" means no kept copy is expected; the other columns are the state after
        // loading, and rows that leave a value alone show its initial value (en_US, 9111, 0, 1, no
        // profiles).
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("mixedPort");
        QTest::addColumn<int>("routeType");
        QTest::addColumn<int>("ipRoute");
        QTest::addColumn<int>("profiles");
        QTest::addColumn<bool>("hasUsingProfile");

        const QString p1 = profileJson(QStringLiteral("p1"), QStringLiteral("one"));
        QTest::newRow("only language") << "{\"_language\":\"zh_HK\"}" << true << "zh_HK" << 9111 << 0 << 1 << 0 << false;
        // Keys are applied in document order until one fails: _enabledTun, _region and _language
        // (zh_CN) load, the text "9111" stops the load, and _routeType 1 is never reached, so
        // routeType stays 0; mixedPort 9111 is just the initial value.
        QTest::newRow("mixedPort as text stops there")
            << "{\"_enabledTun\":true,\"_region\":\"us\",\"_language\":\"zh_CN\",\"_mixedPort\":\"9111\",\"_clashApiPort\":4000,\"_routeType\":1}"
            << false << "zh_CN" << 9111 << 0 << 1 << 0 << false;
        // _ipRoute 2 loads before the out-of-range _routeType 3 stops the load, so ipRoute is 2
        // and routeType stays 0.
        QTest::newRow("routeType 3 stops there") << "{\"_ipRoute\":2,\"_routeType\":3}" << false << "en_US" << 9111 << 0 << 2 << 0 << false;
        // Route type 2 is accepted, so the load carries on to the port 7000 that follows it and
        // finishes complete.
        QTest::newRow("routeType 2 is direct") << "{\"_routeType\":2,\"_mixedPort\":7000}" << true << "en_US" << 7000 << 2 << 1 << 0 << false;
        QTest::newRow("port with a fraction") << "{\"_mixedPort\":70.5}" << false << "en_US" << 9111 << 0 << 1 << 0 << false;
        // A null value is skipped without stopping the load, so the document counts as complete
        // while every value stays initial.
        QTest::newRow("nulls keep initial values") << "{\"_language\":null,\"_routeType\":null,\"_allProfile\":null}" << true << "en_US" << 9111 << 0 << 1 << 0 << false;
        // usingProfile is found even though _usingProfileId comes before _allProfile in the text.
        QTest::newRow("profiles and chosen one")
            << QStringLiteral("{\"_usingProfileId\":\"p1\",\"_allProfile\":[%1]}").arg(p1) << true << "en_US" << 9111 << 0 << 1 << 1 << true;
        // The second record lacks most keys, so the whole list is rejected (0 profiles, not 1) and
        // the chosen id finds nothing; _language before it still loads.
        QTest::newRow("one bad profile empties the list")
            << QStringLiteral("{\"_language\":\"zh_CN\",\"_usingProfileId\":\"p1\",\"_allProfile\":[%1,{\"id\":\"x\"}]}").arg(p1)
            << false << "zh_CN" << 9111 << 0 << 1 << 0 << false;
        // Text that does not parse, or JSON that is not an object, loads nothing and is still kept
        // as a copy.
        QTest::newRow("not json") << "{oops" << false << "en_US" << 9111 << 0 << 1 << 0 << false;
        QTest::newRow("not an object") << "[1,2]" << false << "en_US" << 9111 << 0 << 1 << 0 << false;
    }
    void partialLoad()
    {
        QFETCH(QString, document);
        QFETCH(bool, complete);
        QFETCH(QString, language);
        QFETCH(int, mixedPort);
        QFETCH(int, routeType);
        QFETCH(int, ipRoute);
        QFETCH(int, profiles);
        QFETCH(bool, hasUsingProfile);

        PrefsFixture fx;
        fx.writeDocument(document);
        auto s = fx.store();
        auto gp = fx.provider(*s);
        TestEnv::run(gp->tryLoadPreference());

        QCOMPARE(gp->language(), language);
        QCOMPARE(gp->mixedPort(), mixedPort);
        QCOMPARE(gp->routeTypeIndex(), routeType);
        QCOMPARE(gp->ipRouteIndex(), ipRoute);
        QCOMPARE(gp->allProfile().size(), profiles);
        QCOMPARE(gp->profiles()->rowCount(), profiles);
        QCOMPARE(bool(gp->usingProfile()), hasUsingProfile);
        // A document that did not load completely is kept, word for word, before any save.
        const QStringList kept = fx.keptCopies();
        // An incomplete load leaves exactly one copy; a complete load leaves none.
        QCOMPARE(kept.size(), complete ? 0 : 1);
        if (!complete) {
            QFile f(fx.dir.filePath(kept.first()));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Comparing with the planted text shows the copy is the stored document byte for byte.
            QCOMPARE(QString::fromUtf8(f.readAll()), document);
        }
    }

    // The load stops at the text _mixedPort, so the later stored values 4000, "s" and 5000 are not
    // applied, and the keys stay at 0, empty and 0; the two keys before the stop do load.
    void partialLoad_laterKeysStayInitial()
    {
        PrefsFixture fx;
        fx.writeDocument(QStringLiteral(
            "{\"_enabledMixed\":false,\"_region\":\"us\",\"_mixedPort\":\"9111\",\"_clashApiPort\":4000,\"_clashApiPwd\":\"s\",\"_directAPIPort\":5000}"));
        auto s = fx.store();
        auto gp = fx.provider(*s);
        TestEnv::run(gp->tryLoadPreference());
        QCOMPARE(gp->enabledMixed(), false);
        QCOMPARE(gp->region(), QStringLiteral("us"));
        QCOMPARE(gp->clashApiPort(), 0);
        QCOMPARE(gp->clashApiPwd(), QString());
        QCOMPARE(gp->directAPIPort(), 0);
    }

    void roundTrip_reproducesEveryField()
    {
        // The inner block destroys the first provider and store before the reload, so the second
        // load reads only what reached the file.
        PrefsFixture fx;
        {
            auto s = fx.store();
            auto gp = fx.provider(*s);
            TestEnv::run(gp->tryLoadPreference());
            QList<ProfilePtr> list;
            for (const char *name : {"b", "a", "c"})
                list << ProfileItem::fromJson(OJson::parse(profileJson(QString::fromLatin1(name) + QStringLiteral("id"), QString::fromLatin1(name)).toStdString()));
            gp->setAllProfile(list);
            gp->setEnabledTun(true);
            gp->setTunMode(QStringLiteral("fake-ip"));
            gp->setIpRoute(IPRoute::remoteDNS);
            gp->setRouteType(ClashModeType::proxy);
            gp->setClashApiPort(40001);
            gp->setDirectAPIPort(50000);
            gp->setClashApiPwd(QStringLiteral("0123456789abcdef0123456789abcdef"));
            gp->setUsingProfileId(QStringLiteral("aid"));
            waitForSaves(*s);
        }
        const QString stored = fx.storedDocument();
        // Reset first so that finding 50000 afterwards can only come from loading _directAPIPort.
        directAPIPortMirror = 0;
        auto s = fx.store();
        auto gp = fx.provider(*s);
        TestEnv::run(gp->tryLoadPreference());
        // Serialising the reloaded state must give exactly the stored text, so every field, the
        // profile order b, a, c and the key order all survive.
        QCOMPARE(QString::fromStdString(dumpJson(gp->toJson())), stored);
        QCOMPARE(gp->allProfile().at(0)->name(), QStringLiteral("b"));
        QCOMPARE(gp->usingProfile()->name(), QStringLiteral("a"));
        QCOMPARE(directAPIPortMirror, 50000);
    }

    // setMixedPortValue only emits changed and writes nothing; setMixedPort only saves and emits
    // nothing, so the spy count stays at 1.
    void mixedPort_setterNotifiesOnlyAndSetMixedPortSavesOnly()
    {
        PrefsFixture fx;
        auto s = fx.store();
        auto gp = fx.provider(*s);
        TestEnv::run(gp->tryLoadPreference());
        QSignalSpy spy(gp.get(), &GlobalProvider::changed);
        gp->setMixedPortValue(7777);
        waitForSaves(*s);
        QCOMPARE(spy.count(), 1);
        QVERIFY(fx.storedDocument().isEmpty());
        gp->setMixedPort(7778);
        waitForSaves(*s);
        QCOMPARE(spy.count(), 1);
        QVERIFY(fx.storedDocument().contains(QStringLiteral("\"_mixedPort\":7778")));
    }

    // A save asked for before the stored document was read must not replace it.
    void savesBeforeLoadingAreHeldBack()
    {
        PrefsFixture fx;
        fx.writeDocument(QStringLiteral("{\"_region\":\"us\",\"_allProfile\":[%1]}").arg(profileJson(QStringLiteral("p1"), QStringLiteral("one"))));
        auto s = fx.store();
        auto gp = fx.provider(*s);
        // Asked for before tryLoadPreference, so this save must not overwrite the planted
        // document.
        gp->setProxyIpv6(true);
        waitForSaves(*s);
        QVERIFY(fx.storedDocument().contains(QStringLiteral("\"_region\":\"us\"")));
        QVERIFY(!fx.storedDocument().contains(QStringLiteral("_proxyIpv6")));
        // Once the document is loaded, the held-back change is written together with the loaded
        // values: region, profile and _proxyIpv6 together.
        TestEnv::run(gp->tryLoadPreference());
        waitForSaves(*s);
        const QString after = fx.storedDocument();
        QVERIFY(after.contains(QStringLiteral("\"_region\":\"us\"")));
        QVERIFY(after.contains(QStringLiteral("\"_proxyIpv6\":true")));
        QVERIFY(after.contains(QStringLiteral("one")));
    }

    // Saves finish in any order; the newest snapshot is the one left on disk.
    void quickSavesLeaveTheNewestValue()
    {
        PrefsFixture fx;
        auto s = fx.store();
        auto gp = fx.provider(*s);
        TestEnv::run(gp->tryLoadPreference());
        // Thirty setters start thirty detached saves; the longer 300 ms wait lets them all reach
        // the store before the flush.
        for (int port = 1; port <= 30; ++port)
            gp->setClashApiPort(port);
        QTest::qWait(300);
        TestEnv::run(s->flush());
        // The trailing comma marks where the number ends, so only the final value 30 matches.
        QVERIFY(fx.storedDocument().contains(QStringLiteral("\"_clashApiPort\":30,")));
    }

    // init picks two different non-zero ports and a 32-character lowercase hex secret and sets
    // directAPIPortMirror; a second init over the same file reuses all three instead of picking
    // again.
    void startUp_picksPortsAndSecretOnceThenReusesThem()
    {
        PrefsFixture fx;
        int controller = 0, direct = 0;
        QString secret;
        {
            auto s = fx.store();
            auto gp = fx.provider(*s);
            TestEnv::run(gp->init());
            controller = gp->clashApiPort();
            direct = gp->directAPIPort();
            secret = gp->clashApiPwd();
            QVERIFY(controller > 0 && direct > 0 && controller != direct);
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(secret).hasMatch());
            QCOMPARE(directAPIPortMirror, direct);
            waitForSaves(*s);
        }
        auto s = fx.store();
        auto gp = fx.provider(*s);
        TestEnv::run(gp->init());
        QCOMPARE(gp->clashApiPort(), controller);
        QCOMPARE(gp->directAPIPort(), direct);
        QCOMPARE(gp->clashApiPwd(), secret);
    }

    // A stored port of 0 counts as missing and gets picked, while the stored 50000 is kept and
    // mirrored.
    void startUp_picksOnlyTheMissingPort()
    {
        PrefsFixture fx;
        fx.writeDocument(QStringLiteral("{\"_clashApiPort\":0,\"_directAPIPort\":50000}"));
        auto s = fx.store();
        auto gp = fx.provider(*s);
        TestEnv::run(gp->init());
        QVERIFY(gp->clashApiPort() > 0);
        QCOMPARE(gp->directAPIPort(), 50000);
        QCOMPARE(directAPIPortMirror, 50000);
        waitForSaves(*s);
    }

    // An empty or garbage main file falls back to the previous good copy.
    void store_fallsBackToPreviousGoodCopy_data()
    {
        // Each row is written over the main file after two good saves.
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("zero length") << QByteArray();
        // The explicit length is needed because the literal begins with a zero byte, which would
        // otherwise end the array at once.
        QTest::newRow("garbage") << QByteArray("\x00\x13garbage{", 10);
        // A valid start cut off inside a string, so it does not parse.
        QTest::newRow("truncated") << QByteArray("{\"GlobalProvider\":\"{\\\"_reg");
    }
    // After "first" then "second", the damaged main file makes the store return "first", the copy
    // from before the last write.
    void store_fallsBackToPreviousGoodCopy()
    {
        QFETCH(QByteArray, damage);
        PrefsFixture fx;
        {
            auto s = fx.store();
            TestEnv::run(s->setString(kKey, QStringLiteral("first")));
            TestEnv::run(s->setString(kKey, QStringLiteral("second")));
        }
        QFile main(fx.path());
        QVERIFY(main.open(QIODevice::WriteOnly | QIODevice::Truncate));
        main.write(damage);
        main.close();
        QCOMPARE(fx.storedDocument(), QStringLiteral("first"));
    }

    // A writer killed in the middle of a loop of saves leaves a document that loads whole.
    void store_survivesKillDuringSaves()
    {
        // All three rounds share one folder, so each child starts from the document the previous
        // killed child left behind.
        PrefsFixture fx;
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Runs this same executable in writer mode, with the preferences path as the only
            // argument after the flag.
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--prefs-writer"), fx.path()});
            QVERIFY(child.waitForStarted());
            // Waits up to 10 s for the first save to create the file, so the kill lands once
            // writing has begun.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fx.path()), 10000);
            // Kill delays of 150, 320 and 490 ms after that point hit the write loop at different
            // stages.
            QTest::qWait(150 + round * 170);
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());

            auto s = fx.store();
            auto gp = fx.provider(*s);
            TestEnv::run(gp->tryLoadPreference());
            // No kept copy means the document loaded completely, not just partly.
            QVERIFY2(fx.keptCopies().isEmpty(), "the document did not load completely");
            QVERIFY(!gp->allProfile().isEmpty());
            QVERIFY(gp->usingProfile()); // the chosen profile is always one of those stored with it
        }
    }
};

// Child mode: saves a growing document in a loop until killed.
static int runPrefsWriter(const QString &path)
{
    // Loads what is already stored, then loops forever, adding a large profile and saving with a
    // flush each time; it ends only when killed.
    JsonFileStore store(path);
    const auto o = GlobalProvider::Options::offline(&store);
    GlobalProvider gp(o);
    TestEnv::run(gp.tryLoadPreference());
    QList<ProfilePtr> list = gp.allProfile();
    for (int i = 0;; ++i) {
        ProfileItem::Fields f;
        OJson nodes = OJson::array();
        // 2000 nodes per profile, and up to 8 profiles, make a large document, so each write lasts
        // long enough for a kill to land inside it.
        for (int n = 0; n < 2000; ++n)
            nodes.push_back(OJson{{"type", "direct"}, {"tag", "node-" + std::to_string(i) + "-" + std::to_string(n)}});
        f.nodes = std::move(nodes);
        auto p = std::make_shared<ProfileItem>(QStringLiteral("https://example.test/%1").arg(i), QStringLiteral("p%1").arg(i),
                                               ProfileContentType::remote, std::move(f));
        list.append(p);
        // Keeps only the newest 8 profiles by dropping the oldest.
        if (list.size() > 8)
            list.removeFirst();
        gp.setAllProfile(list);
        gp.setUsingProfileId(p->id());
        TestEnv::run(gp.savePreference());
        TestEnv::run(store.flush());
    }
}

// A hand-written main instead of QTEST_MAIN so the same binary can start as the child writer.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Exactly two arguments after the program name select writer mode; anything else runs the
    // tests.
    if (argc == 3 && QByteArray(argv[1]) == "--prefs-writer")
        return runPrefsWriter(QString::fromLocal8Bit(argv[2]));
    PreferencesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_preferences.moc"
