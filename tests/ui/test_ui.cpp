// The window as a user meets it: the real QML over the real state, acted on by
// objectName. Screenshots of every screen land in <build>/screenshots/.
#include "constants.h"
#include "foundation/clock.h"
#include "http_fixtures.h"
#include "l10n/app_localizations.h"
#include "test_env.h"
#include "ui/prompter.h"
#include "user.h"
#include "window_harness.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlProperty>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// A null item yields "<missing>" instead of crashing, so a failed lookup shows up in the QCOMPARE
// message.
QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// Returns count + 1 nodes: an "autoSelect" URLTest group first, then "Node 01" up to "Node NN"
// with two-digit zero padding; sampleNodes(12) gives 13 nodes, which is why title counts read 13.
QList<NodePtr> sampleNodes(int count)
{
    QList<NodePtr> nodes;
    nodes.append(makeNode(QStringLiteral("autoSelect"), QStringLiteral("URLTest"), -1, false, QString()));
    for (int i = 1; i <= count; ++i)
        nodes.append(makeNode(QStringLiteral("Node %1").arg(i, 2, 10, QLatin1Char('0'))));
    return nodes;
}

// The last update is agoSeconds before Clock::now, 300 s by default, which the cards show as five
// minutes ago; total, used and expiredDate drive the usage, remaining and expiry texts.
ProfilePtr makeProfile(const QString &name, const QString &content, qint64 total, qint64 used, qint64 expiredDate,
                       const QString &payment = QString(), qint64 agoSeconds = 300)
{
    ProfileFields f;
    f.total = total;
    f.used = used;
    f.expiredDate = expiredDate;
    f.payment = payment;
    f.lastUpdate = Clock::now().addSecs(-agoSeconds);
    f.updateInterval = 24;
    return std::make_shared<ProfileItem>(content, name, ProfileContentType::remote, f);
}

// A sing-box subscription with one usable outbound.
const QByteArray kSubscription = R"({"outbounds":[{"type":"shadowsocks","tag":"SG 01","server":"127.0.0.1",)"
                                 R"("server_port":8388,"method":"aes-128-gcm","password":"pw"}]})";

// QTest types into widgets only; a QQuickWindow gets one key event per character.
void typeText(QWindow *window, const QString &text)
{
    // toLatin1 maps characters outside Latin-1 to 0, so only ASCII text types as intended.
    for (const QChar ch : text)
        QTest::keyClick(window, ch.toLatin1());
}

} // namespace

class UiTest : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase, reset by init before every test function and deleted in
    // cleanupTestCase.
    UiHarness *h = nullptr;
    // Finds an item by objectName whether visible or not.
    QQuickItem *item(const char *name) { return h->find(QString::fromLatin1(name)); }
    // Returns the first visible item with this objectName, or null when none is shown.
    QQuickItem *shown(const char *name)
    {
        const auto list = h->visible(QString::fromLatin1(name));
        return list.isEmpty() ? nullptr : list.constFirst();
    }
    QQuickItem *page(const char *name) { return item(name); }
    // Settling after the status change lets QML bindings update before the test checks anything.
    void runCore(bool running) { h->state().setCoreStatus(running ? CoreStatus::running : CoreStatus::stopped); h->settle(); }
    // The editor, once its push transition has ended.
    QQuickItem *editor()
    {
        // While the root stack is busy its push transition is still running, so this returns null
        // and QTRY_VERIFY(editor()) keeps waiting.
        QQuickItem *stack = item("rootStack");
        return stack->property("busy").toBool() ? nullptr : shown("editProfilePage");
    }

private slots:
    // The window is checked once at its starting size, before any test has resized it.
    void initTestCase()
    {
        h = new UiHarness;
        QVERIFY(h->window());
        QCOMPARE(h->window()->title(), QStringLiteral("Orvane"));
        QVERIFY(h->window()->flags() & Qt::FramelessWindowHint);
        // Started 1100 wide: the rail is there at once, without the animation.
        QQuickItem *home = item("home");
        QVERIFY(home);
        // layoutProgress 1.0 means the layout already sits fully at the rail end.
        QCOMPARE(home->property("layoutProgress").toDouble(), 1.0);
        QVERIFY(shown("navRail"));
        QVERIFY(!shown("navBar"));
    }
    void cleanupTestCase() { delete h; }
    // Every test starts from the harness's reset state rather than what the previous test left.
    void init() { h->reset(); }

    // ---- shell -------------------------------------------------------------

    void titleBar()
    {
        QCOMPARE(textOf(item("logo")), QStringLiteral("Orvane"));
        QCOMPARE(item("titleBar")->height(), 38.0);
        for (const char *b : {"btnMinimize", "btnMaximize", "btnClose", "dragArea"})
            QVERIFY2(shown(b), b);
    }

    // Widths 900, 1200 and 1600 must give the bar, rail and extended rail, each with the core
    // stopped and running, six rows in all.
    void navigationByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("nav"); // bar, rail, extended
        for (bool running : {false, true}) {
            const char *state = running ? "running" : "stopped";
            QTest::addRow("900 %s", state) << 900 << running << "bar";
            QTest::addRow("1200 %s", state) << 1200 << running << "rail";
            QTest::addRow("1600 %s", state) << 1600 << running << "extended";
        }
    }
    void navigationByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, running);
        QFETCH(QString, nav);
        runCore(running);
        h->resize(width);
        const bool bar = nav == QLatin1String("bar");
        QCOMPARE(bool(shown("navBar")), bar);
        QCOMPARE(bool(shown("navRail")), !bar);
        // Bar and rail destinations carry different objectName prefixes, indexed 0 to 3.
        const char *prefix = bar ? "barDest_" : "railDest_";
        QStringList present;
        for (int i = 0; i < 4; ++i)
            if (shown(QByteArray(prefix + QByteArray::number(i)).constData()))
                present << QString::number(i);
        // The fourth destination, index 3, exists only while the core runs.
        const QStringList expected = running ? QStringList{"0", "1", "2", "3"} : QStringList{"0", "1", "2"};
        QCOMPARE(present, expected);
        // Only the plain rail shows the brightness button, and only the extended rail shows the
        // theme switch.
        QCOMPARE(bool(shown("brightnessButton")), nav == QLatin1String("rail"));
        QCOMPARE(bool(shown("themeSwitch")), nav == QLatin1String("extended"));
        // Selecting a destination shows its screen.
        h->click(shown(QByteArray(prefix + QByteArray("1")).constData()));
        QCOMPARE(h->state().screenIndex(), 1);
        QVERIFY(shown("profilesPage"));
        if (running) {
            h->click(shown(QByteArray(prefix + QByteArray("3")).constData()));
            QVERIFY(shown("nodesPage"));
        }
    }

    // Going from 900 (bar) to 1200 (rail) crosses the layout boundary, which is animated.
    void layoutAnimatesAcrossTheBoundary()
    {
        h->resize(900);
        QQuickItem *home = item("home");
        QObject *animation = home->findChild<QObject *>(QStringLiteral("layoutAnimation"));
        QVERIFY(animation);
        h->window()->resize(1200, 760);
        // 300 ms is well short of the animation's length, so progress must still lie strictly
        // between 0 and 1.
        QTest::qWait(300);
        // A quarter of a second in: still between bar and rail.
        QVERIFY(animation->property("running").toBool());
        const double mid = home->property("layoutProgress").toDouble();
        QVERIFY2(mid > 0.0 && mid < 1.0, qPrintable(QString::number(mid)));
        // Allows up to 2 s for the animation to reach its end.
        QTRY_COMPARE_WITH_TIMEOUT(home->property("layoutProgress").toDouble(), 1.0, 2000);
        QVERIFY(shown("navRail"));
        QVERIFY(!shown("navBar"));
        // Within the rail widths nothing animates.
        h->window()->resize(1600, 760);
        h->settle();
        QVERIFY(!animation->property("running").toBool());
        QVERIFY(shown("themeSwitch"));
    }

    void nodesScreenNeedsARunningCore()
    {
        h->resize(1200);
        runCore(true);
        // Screen 3 is the nodes screen, reachable only while the core runs.
        h->state().setScreenIndex(3);
        h->settle();
        QVERIFY(shown("nodesPage"));
        runCore(false);
        QVERIFY(shown("dashboardPage"));
        QVERIFY(!shown("railDest_3"));
        // The screen index may fall back to 0 after the dashboard is already shown, hence the
        // retrying compare.
        QTRY_COMPARE(h->state().screenIndex(), 0);
    }

    void brightnessButtonTogglesAndSaves()
    {
        h->resize(1200);
        QVERIFY(!h->state().useDarkMode());
        // Flushes the store, reads the GlobalProvider JSON and returns its _useDarkMode field; a
        // missing field gives an undefined QJsonValue, which fails the compare.
        const auto storedDark = [this] {
            TestEnv::run(h->store().flush());
            const auto text = TestEnv::run(h->store().getString(QStringLiteral("GlobalProvider")));
            return QJsonDocument::fromJson(text.value_or(QString()).toUtf8()).object().value(QStringLiteral("_useDarkMode"));
        };
        h->click(shown("brightnessButton"));
        QVERIFY(h->state().useDarkMode());
        // Saving may lag behind the click, so the stored value is polled.
        QTRY_COMPARE(storedDark(), QJsonValue(true));
        h->click(shown("brightnessButton"));
        QVERIFY(!h->state().useDarkMode());
        QTRY_COMPARE(storedDark(), QJsonValue(false));
        // The theme switch of the extended rail says "light" when on.
        h->resize(1600);
        QQuickItem *sw = shown("themeSwitch");
        // After two toggles dark mode is off, so the switch shows checked.
        QCOMPARE(sw->property("checked").toBool(), true);
        // Clicking the checked switch turns dark mode on.
        h->click(sw);
        QVERIFY(h->state().useDarkMode());
    }

    // Each row pairs a language with the label its home destination must show; zh_TW is expected
    // to give the Hong Kong texts and ja_JP the Simplified Chinese ones.
    void localeFollowsTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("home");
        QTest::newRow("zh_TW shows Hong Kong texts") << "zh_TW" << "主頁";
        QTest::newRow("en_AU shows English") << "en_AU" << "Home";
        QTest::newRow("ja_JP shows Simplified") << "ja_JP" << "主页";
    }
    void localeFollowsTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, home);
        h->resize(1600);
        h->state().setLanguage(language);
        h->settle();
        QQuickItem *entry = shown("railDest_0");
        QVERIFY(entry);
        bool found = false;
        // The label may be any descendant of the rail entry, so all of them are searched.
        for (QQuickItem *label : entry->findChildren<QQuickItem *>())
            found = found || label->property("text").toString() == home;
        QVERIFY2(found, qPrintable(home));
    }

    // ---- dashboard ---------------------------------------------------------

    void dashboardStopped()
    {
        h->resize(1200);
        QCOMPARE(textOf(shown("startButtonLabel")), QStringLiteral("Start"));
        QVERIFY(shown("remoteStopped"));
        QVERIFY(!shown("remoteText"));
        for (const char *key : {"traffic_upload", "traffic_download", "traffic_memory", "traffic_links"})
            QCOMPARE(textOf(shown(key)), QStringLiteral("-"));
        // The mode switch does nothing while stopped.
        const int before = h->state().routeTypeIndex();
        // Segment 2 is pressed while stopped; the route type must stay as it was.
        h->click(shown("modeSegment_2"));
        QCOMPARE(h->state().routeTypeIndex(), before);
        // Start with no profile: the restart refuses and leads to the profiles.
        h->click(shown("startButton"));
        // The toast may appear after the click returns, so its visibility is polled.
        QTRY_VERIFY(toaster().isVisible());
        QCOMPARE(toaster().text(), QStringLiteral("No Profile."));
        QCOMPARE(toaster().kind(), int(Toaster::Error));
        QTRY_VERIFY(shown("profilesPage"));
    }

    void dashboardBusy_data()
    {
        QTest::addColumn<bool>("loadingProfile");
        QTest::newRow("core loading") << false;
        QTest::newRow("profile loading") << true;
    }
    // Either a loading core or a loading profile must put the start button into its busy look.
    void dashboardBusy()
    {
        QFETCH(bool, loadingProfile);
        if (loadingProfile)
            h->state().setIsLoadingProfile(true);
        else
            h->state().setCoreStatus(CoreStatus::loading);
        h->settle();
        QCOMPARE(textOf(shown("startButtonLabel")), QStringLiteral("Loading"));
        QVERIFY(h->findIn(shown("startButton"), QStringLiteral("fabSpinner"))->isVisible());
        // A press while busy starts nothing (no "No Profile." toast).
        h->click(shown("startButton"));
        // The 100 ms settle gives a toast time to appear before its absence is asserted.
        h->settle(100);
        QVERIFY(!toaster().isVisible());
        QCOMPARE(h->state().screenIndex(), 0);
    }

    void dashboardRunning()
    {
        h->resize(1200);
        h->state().onNodeList({makeNode(QStringLiteral("autoSelect"), QStringLiteral("URLTest"), -1, true, QStringLiteral("🇯🇵 Tokyo")),
                               makeNode(QStringLiteral("HK"))});
        // Fields go upload, download, memory, links: 1536 bytes shows "1.50 KB" (1536 / 1024),
        // 3·1024² shows "3.00 MB", 1024 shows "1.00 KB" and 7 links show "7".
        h->state().setTrafficData({1536, 3 * 1024 * 1024, 1024, 7});
        // 3661 s is 1 h, 1 min and 1 s, shown on the start button as "01:01:01".
        h->state().setElapsedSeconds(3661);
        runCore(true);
        // The start button shows the elapsed time instead of "Start" while the core runs.
        QCOMPARE(textOf(shown("startButtonLabel")), QStringLiteral("01:01:01"));
        QCOMPARE(textOf(shown("traffic_upload")), QStringLiteral("1.50 KB"));
        QCOMPARE(textOf(shown("traffic_download")), QStringLiteral("3.00 MB"));
        QCOMPARE(textOf(shown("traffic_memory")), QStringLiteral("1.00 KB"));
        QCOMPARE(textOf(shown("traffic_links")), QStringLiteral("7"));
        QVERIFY(!shown("remoteStopped"));
        QCOMPARE(textOf(shown("remoteText")), QStringLiteral("autoSelect (🇯🇵 Tokyo)"));
        // The Device row: the service client's description, as plain text.
        QCOMPARE(textOf(shown("deviceText")), QString());
        User user(h->store());
        // The description holds markup that must come out literally, not rendered.
        const QString description = QStringLiteral("<b>tester</b>(Debian GNU/Linux 12 (bookworm))");
        user.setIdentity(QStringLiteral("u"), QStringLiteral("d"), description);
        h->state().setUserAPI(&user);
        h->settle();
        QCOMPARE(textOf(shown("deviceText")), description);
        QCOMPARE(shown("deviceText")->property("textFormat").toInt(), int(Qt::PlainText));
        // The state must let go of `user` before it is destroyed at the end of this function.
        h->state().setUserAPI(nullptr);
        // The mode switch stores the choice while running.
        h->click(shown("modeSegment_1"));
        QCOMPARE(h->state().routeType(), ClashModeType::proxy);
        QCOMPARE(shown("modeSegment_1")->property("chosen").toBool(), true);
        h->click(shown("modeSegment_0"));
        QCOMPARE(h->state().routeType(), ClashModeType::rules);
    }

    // ---- nodes -------------------------------------------------------------

    void nodeGridColumns_data()
    {
        // Each row pairs a window width with the number of node cards expected in one row.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("560") << 560 << 2;
        QTest::newRow("700") << 700 << 3;
        QTest::newRow("900") << 900 << 4;
        QTest::newRow("1100") << 1100 << 5;
        QTest::newRow("1300") << 1300 << 6;
    }
    void nodeGridColumns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        // 21 cards, more than the largest expected column count of 6, so a second row always
        // exists.
        h->state().onNodeList(sampleNodes(20));
        runCore(true);
        h->resize(width);
        h->showScreen(3);
        QVERIFY(shown("nodesPage"));
        // The cards of the first row share y; the next row starts after `columns` cards.
        QList<QQuickItem *> cards = h->visible(QStringLiteral("nodeCard"));
        QVERIFY(cards.size() > columns);
        // Sorts cards into reading order: by scene y, then by x within a row.
        std::sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) {
            const QPointF pa = a->mapToScene({}), pb = b->mapToScene({});
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        const double firstRow = cards.first()->mapToScene({}).y();
        int inFirstRow = 0;
        for (QQuickItem *c : cards)
            inFirstRow += qFuzzyCompare(c->mapToScene({}).y(), firstRow) ? 1 : 0;
        QCOMPARE(inFirstRow, columns);
        QCOMPARE(cards.first()->height(), 70.0);
        // 10 between cards.
        QCOMPARE(cards.at(1)->mapToScene({}).x() - cards.at(0)->mapToScene({}).x() - cards.at(0)->width(), 10.0);
    }

    void nodeTitleAndCounts()
    {
        h->resize(1200);
        h->state().onNodeList(sampleNodes(12));
        runCore(true);
        h->showScreen(3);
        // 12 nodes plus the group give 13; the first number is the total, the one in parentheses
        // how many are shown.
        QCOMPARE(textOf(shown("nodesPage")->findChild<QQuickItem *>(QStringLiteral("pageTitle"))),
                 QStringLiteral("All Nodes  13(13)"));
        // Filtering before any test leaves only the group.
        h->state().setFilterTimeout(true);
        h->settle();
        QCOMPARE(textOf(shown("nodesPage")->findChild<QQuickItem *>(QStringLiteral("pageTitle"))),
                 QStringLiteral("All Nodes  13(1)"));
        QCOMPARE(h->visible(QStringLiteral("nodeCard")).size(), 1);
        // The side panel's boxes show and change the settings.
        h->click(shown("nodesMenuButton"));
        // Wait until the panel has slid in completely.
        QTRY_VERIFY(shown("filterTimeoutBox")
                    && shown("filterTimeoutBox")->mapToScene({}).x() + shown("filterTimeoutBox")->width() <= h->window()->width());
        QTest::qWait(100);
        QCOMPARE(shown("filterTimeoutBox")->property("checked").toBool(), true);
        h->click(shown("sortByDelayBox"));
        QVERIFY(h->state().sortNodesByDelay());
        h->click(shown("filterTimeoutBox"));
        QVERIFY(!h->state().filterTimeout());
        // Clearing the timeout filter brings the nodes back, though the list may update after the
        // click.
        QTRY_COMPARE(h->visible(QStringLiteral("nodeCard")).size() > 1, true);
        // The core stopping takes the screen away: the panel must not stay over the next one.
        QObject *panel = h->window()->findChild<QObject *>(QStringLiteral("nodesSidePanel"));
        QVERIFY(panel && panel->property("opened").toBool());
        runCore(false);
        // The panel must close once the core stops, and the screen index returns to 0.
        QTRY_VERIFY(!panel->property("visible").toBool());
        QCOMPARE(h->state().screenIndex(), 0);
    }

    void nodesEmptyWhileStopped()
    {
        h->state().onNodeList(sampleNodes(3));
        runCore(true);
        h->showScreen(3);
        QVERIFY(!shown("nodesEmpty"));
        QVERIFY(shown("testButton"));
        h->state().setCoreStatus(CoreStatus::stopped);
        h->settle();
        // Nodes still held, but a stopped core shows the empty state.
        QCOMPARE(item("nodesPage")->property("showEmpty").toBool(), true);
        // An empty list with a running core also shows the empty panel titled "None", and the test
        // button is hidden.
        h->state().onNodeList({});
        runCore(true);
        h->showScreen(3);
        QVERIFY(shown("nodesEmpty"));
        QCOMPARE(textOf(h->findIn(shown("nodesEmpty"), QStringLiteral("emptyTitle"))), QStringLiteral("None"));
        QVERIFY(!shown("testButton"));
    }

    void delayBoxes_data()
    {
        // Each row pairs a node's delay with the label text and colour its card must show; 400 and
        // 401 sit either side of a colour change, and 0, -1 and -2 all share one colour.
        QTest::addColumn<qint64>("delay");
        QTest::addColumn<bool>("testing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::newRow("401 amber") << qint64(401) << false << "200" << QColor(255, 186, 51);
        QTest::newRow("400 olive") << qint64(400) << false << "200" << QColor(130, 149, 27);
        QTest::newRow("151 green") << qint64(151) << false << "75" << QColor(74, 149, 27);
        QTest::newRow("0 red") << qint64(0) << false << "0" << QColor(199, 0, 57);
        QTest::newRow("unmeasured") << qint64(-1) << false << "-1" << QColor(199, 0, 57);
        QTest::newRow("lost in group test") << qint64(-2) << false << "-1" << QColor(199, 0, 57);
        // While a test runs the spinner replaces the label, so text and colour are not checked.
        QTest::newRow("testing") << qint64(120) << true << "" << QColor();
    }
    void delayBoxes()
    {
        QFETCH(qint64, delay);
        QFETCH(bool, testing);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        NodePtr node = makeNode(QStringLiteral("Probe"), QStringLiteral("Trojan"), delay);
        node->testing = testing;
        h->state().onNodeList({node});
        runCore(true);
        h->showScreen(3);
        QQuickItem *card = h->cardWith(QStringLiteral("nodeCard"), "nodeName", QStringLiteral("Probe"));
        QVERIFY(card);
        QQuickItem *label = h->findIn(card, QStringLiteral("delayText"));
        QQuickItem *spinner = h->findIn(card, QStringLiteral("delaySpinner"));
        // Spinner and delay label are never shown together.
        QCOMPARE(spinner->isVisible(), testing);
        QCOMPARE(label->isVisible(), !testing);
        if (!testing) {
            QCOMPARE(textOf(label), text);
            QCOMPARE(label->property("color").value<QColor>(), color);
        }
        QCOMPARE(textOf(h->findIn(card, QStringLiteral("nodeSubtitle"))), QStringLiteral("Trojan"));
    }

    // B is the node the assertions expect selected, and the group names B as the member it uses.
    void selectedCardAndGroupCard()
    {
        h->state().onNodeList({makeNode(QStringLiteral("autoSelect"), QStringLiteral("URLTest"), -1, false, QStringLiteral("B")),
                               makeNode(QStringLiteral("A")), makeNode(QStringLiteral("B"), QStringLiteral("VMess"), -1, true)});
        runCore(true);
        h->showScreen(3);
        QQuickItem *a = h->cardWith(QStringLiteral("nodeCard"), "nodeName", QStringLiteral("A"));
        QQuickItem *b = h->cardWith(QStringLiteral("nodeCard"), "nodeName", QStringLiteral("B"));
        QQuickItem *group = h->cardWith(QStringLiteral("nodeCard"), "nodeName", QStringLiteral("autoSelect"));
        QVERIFY(b->property("isSelected").toBool());
        QVERIFY(!a->property("isSelected").toBool());
        // The group shows the member it uses, and its own name below.
        QCOMPARE(textOf(h->findIn(group, QStringLiteral("nodeTitle"))), QStringLiteral("B"));
        QCOMPARE(textOf(h->findIn(group, QStringLiteral("nodeSubtitle"))), QStringLiteral("autoSelect"));
    }

    void outsideTextIsPlain()
    {
        // Nothing may be fetched for a name that looks like markup.
        QTcpServer trap;
        const bool trapped = trap.listen(QHostAddress::LocalHost, 1);
        const QString name = QStringLiteral("<img src=http://127.0.0.1:1/x>");
        h->state().onNodeList({makeNode(name, QStringLiteral("<b>Shadowsocks</b>"))});
        runCore(true);
        h->showScreen(3);
        QQuickItem *card = h->cardWith(QStringLiteral("nodeCard"), "nodeName", name);
        QVERIFY(card);
        QQuickItem *run = h->findIn(card, QStringLiteral("textRun"));
        QCOMPARE(textOf(run), name);
        // textFormat 0 is plain text, so the name is shown as typed and never parsed for images.
        QCOMPARE(run->property("textFormat").toInt(), 0); // Text.PlainText
        QQuickItem *subtitle = h->findIn(card, QStringLiteral("nodeSubtitle"));
        QCOMPARE(textOf(subtitle), QStringLiteral("<b>Shadowsocks</b>"));
        QCOMPARE(subtitle->property("textFormat").toInt(), 0);
        // The <b> in the subtitle must not make the text bold.
        QVERIFY(!subtitle->property("font").value<QFont>().bold());
        h->screenshot(QStringLiteral("check_markup_name"));
        if (trapped) {
            // 300 ms gives any image load time to reach the trap before the absence of connections
            // is checked.
            QTest::qWait(300);
            QVERIFY(!trap.hasPendingConnections());
        }
    }

    // A name is split into runs: emoji go into emojiRun in the emoji font, the rest into textRun;
    // a name of only emoji has no textRun at all.
    void emojiInTheEmojiFont()
    {
        h->state().onNodeList({makeNode(QStringLiteral("🇭🇰 Hong Kong 01")), makeNode(QStringLiteral("😀🚀"))});
        runCore(true);
        h->showScreen(3);
        QQuickItem *mixed = h->cardWith(QStringLiteral("nodeCard"), "nodeName", QStringLiteral("🇭🇰 Hong Kong 01"));
        QQuickItem *flag = h->findIn(mixed, QStringLiteral("emojiRun"));
        QQuickItem *rest = h->findIn(mixed, QStringLiteral("textRun"));
        QCOMPARE(textOf(flag), QStringLiteral("🇭🇰"));
        QCOMPARE(flag->property("font").value<QFont>().family(), QStringLiteral("Twemoji"));
        QCOMPARE(textOf(rest), QStringLiteral(" Hong Kong 01"));
        QVERIFY(rest->property("font").value<QFont>().family() != QStringLiteral("Twemoji"));
        QQuickItem *only = h->cardWith(QStringLiteral("nodeCard"), "nodeName", QStringLiteral("😀🚀"));
        QVERIFY(!h->findIn(only, QStringLiteral("textRun")));
        QCOMPARE(textOf(h->findIn(only, QStringLiteral("emojiRun"))), QStringLiteral("😀🚀"));
    }

    // ---- profiles ----------------------------------------------------------

    void profileCards()
    {
        h->resize(1200);
        // Three days from now, in seconds since the epoch.
        const qint64 in3Days = Clock::now().toSecsSinceEpoch() + 3 * 86400;
        // 250 used of 1000 leaves 75%, which the remaining text shows as " 75.00%" and the bar as
        // a 0.75 fill.
        auto usage = makeProfile(QStringLiteral("Usage"), QStringLiteral("http://127.0.0.1:1/a"), 1000, 250, in3Days);
        // Total 0 with no expiry date is the case the card shows as "Expired", with the usage row
        // hidden.
        auto used = makeProfile(QStringLiteral("Used up"), QStringLiteral("http://127.0.0.1:1/b"), 0, 0, 0);
        // No expiry date but a total shows "Long Term"; updated 3 hours ago, so its status reads
        // "3 HoursAgo".
        auto longTerm = makeProfile(QStringLiteral("Long"), QStringLiteral("http://127.0.0.1:1/c"), 1000, 10, 0, {}, 3 * 3600);
        // No content and a payment method make the card an unpaid order: delete and refresh shown,
        // menu and usage hidden.
        auto unpaid = makeProfile(QStringLiteral("Order"), QString(), 0, 0, 0, QStringLiteral("Alipay"));
        h->state().setAllProfile({usage, used, longTerm, unpaid});
        h->state().setUsingProfileId(usage->id());
        h->showScreen(1);
        // Cards are found by their profileId property, not by name.
        const auto card = [this](const ProfilePtr &p) { return h->cardWith(QStringLiteral("profileCard"), "profileId", p->id()); };
        const auto part = [this](QQuickItem *c, const char *name) { return h->findIn(c, QString::fromLatin1(name)); };

        QQuickItem *c = card(usage);
        QVERIFY(c->property("isSelected").toBool());
        QCOMPARE(c->height(), 120.0);
        QCOMPARE(textOf(part(c, "profileName")), QStringLiteral("Usage"));
        QCOMPARE(textOf(part(c, "profileDetail")),
                 QDateTime::fromSecsSinceEpoch(in3Days).toString(QStringLiteral("yyyy-MM-dd")));
        // The default agoSeconds of 300 is five minutes, hence "5 MinutsAgo".
        QCOMPARE(textOf(part(c, "profileStatus")), QStringLiteral("5 MinutsAgo"));
        QCOMPARE(textOf(part(c, "profileUsage")), QStringLiteral("250 B / 1000 B "));
        QCOMPARE(textOf(part(c, "profileRemaining")), QStringLiteral(" 75.00%"));
        QQuickItem *bar = part(c, "profileBar");
        // The fill width over the bar width equals the remaining share, (1000 - 250) / 1000 =
        // 0.75.
        QCOMPARE(part(bar, "barFill")->width() / bar->width(), 0.75);

        c = card(used);
        QCOMPARE(textOf(part(c, "profileStatus")), QStringLiteral("Expired"));
        QCOMPARE(textOf(part(c, "profileDetail")), QStringLiteral("0 B / "));
        QVERIFY(!part(c, "profileUsageRow")->isVisible());

        c = card(longTerm);
        QCOMPARE(textOf(part(c, "profileDetail")), QStringLiteral("Long Term"));
        QCOMPARE(textOf(part(c, "profileStatus")), QStringLiteral("3 HoursAgo"));
        QVERIFY(part(c, "profileUsageRow")->isVisible());
        QVERIFY(!c->property("isSelected").toBool());

        c = card(unpaid);
        QCOMPARE(textOf(part(c, "profileDetail")), QStringLiteral("Alipay [Unpaid]"));
        QVERIFY(part(c, "profileDelete")->isVisible());
        QVERIFY(part(c, "profileRefresh")->isVisible());
        QVERIFY(!part(c, "profileMore")->isVisible());
        QVERIFY(!part(c, "profileUsageRow")->isVisible());
        {
            // Refresh on an unpaid card asks the service about the order and opens nothing.
            SubscriptionServer service;
            // The service reports the order as not paid.
            service.setReply({.status = 200, .headers = {}, .body = "{\"is_pay\": false}"});
            User user(h->store());
            user.setGlobalState(&h->state());
            user.setIdentity(QStringLiteral("u"), QStringLiteral("d"), QStringLiteral("tester(Debian)"));
            const std::string base = service.url(QStringLiteral("/api")).toString().toStdString();
            // api_url holds only this server's /api URL, so the order check has nowhere else to
            // go.
            user.setInfo(OJson{{"api_url", {base}}, {"contact_url", OJson::array()}, {"official_url", OJson::array()}});
            h->state().setUserAPI(&user);
            // The check runs detached on `user`: it must end before `user` goes, whatever fails.
            const auto done = qScopeGuard([&] {
                QTRY_VERIFY_WITH_TIMEOUT(!unpaid->isLoading(), 15000);
                h->state().setUserAPI(nullptr);
                toaster().dismiss();
            });
            h->settle();
            h->click(part(card(unpaid), "profileRefresh"));
            // The request must name the check-order method and carry the profile's id as order_id.
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(service.requests().cbegin(), service.requests().cend(), [&](const RecordedRequest &r) {
                return r.target.contains("method=check-order") && r.target.contains("order_id=" + unpaid->id().toUtf8());
            }), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(!unpaid->isLoading(), 15000);
            // An unpaid order gains no content from the check, and a warning toast tells the user
            // to finish the order.
            QVERIFY(unpaid->content().isEmpty());
            QCOMPARE(toaster().text(), QStringLiteral("Click to complete order."));
            QCOMPARE(toaster().kind(), int(Toaster::Warning));
        }
        c = card(unpaid);

        // A language change redraws the derived texts.
        h->state().setLanguage(QStringLiteral("zh_HK"));
        h->settle();
        QCOMPARE(textOf(part(card(longTerm), "profileStatus")), QStringLiteral("3 小時前"));
        QCOMPARE(textOf(part(card(used), "profileStatus")), QStringLiteral("已失效"));
    }

    void profileGridColumnsAndReveal_data()
    {
        // Each row pairs a window width with the number of profile columns expected.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("575") << 575 << 1;
        QTest::newRow("800") << 800 << 2;
        QTest::newRow("1000") << 1000 << 3;
        QTest::newRow("1200") << 1200 << 4;
    }
    void profileGridColumnsAndReveal()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QList<ProfilePtr> list;
        // 40 profiles, enough rows that revealing one needs scrolling at every width.
        for (int i = 0; i < 40; ++i)
            list.append(makeProfile(QStringLiteral("P%1").arg(i), QStringLiteral("http://127.0.0.1:1/%1").arg(i), 100, 1, 0));
        h->state().setAllProfile(list);
        h->resize(width);
        h->showScreen(1);
        QQuickItem *screen = shown("profilesPage");
        QCOMPARE(screen->property("columns").toInt(), columns);
        h->state().setProfileToReveal(list.at(9));
        // Profile 9 sits in row 9 / columns, and the asserted step is 130 per row: 4 columns give
        // row 2 and offset 260, 1 column gives row 9 and offset 1170.
        QTRY_COMPARE(screen->property("scrollOffset").toDouble(), double((9 / columns) * 130));
        // The reveal request is cleared once it has been handled.
        QVERIFY(h->state().profileToRevealId().isEmpty());
    }

    void profilesEmptyState()
    {
        h->showScreen(1);
        QQuickItem *panel = shown("profilesEmpty");
        QVERIFY(panel);
        QCOMPARE(textOf(h->findIn(panel, QStringLiteral("emptyTitle"))), QStringLiteral("None"));
        QCOMPARE(textOf(h->findIn(panel, QStringLiteral("emptyText"))), QStringLiteral("Please Add Profile"));
        // The empty panel's title follows a language change made while it is shown.
        h->state().setLanguage(QStringLiteral("zh_CN"));
        h->settle();
        QCOMPARE(textOf(h->findIn(panel, QStringLiteral("emptyTitle"))), QStringLiteral("可用订阅为空"));
    }

    void cardTapGuards()
    {
        auto a = makeProfile(QStringLiteral("A"), QStringLiteral("http://127.0.0.1:1/a"), 100, 1, 0);
        auto b = makeProfile(QStringLiteral("B"), QStringLiteral("http://127.0.0.1:1/b"), 100, 1, 0);
        h->state().setAllProfile({a, b});
        h->state().setUsingProfileId(a->id());
        h->showScreen(1);
        // The selected card ignores taps; while a restart runs every card does.
        h->click(h->cardWith(QStringLiteral("profileCard"), "profileId", a->id()));
        QCOMPARE(h->state().usingProfileId(), a->id());
        // With a profile loading, every card ignores taps and the busy indicator shows.
        h->state().setIsLoadingProfile(true);
        h->settle();
        QVERIFY(shown("profilesBusy"));
        h->click(h->cardWith(QStringLiteral("profileCard"), "profileId", b->id()));
        QCOMPARE(h->state().usingProfileId(), a->id());
    }

    void deleteAsksFirst_data()
    {
        // Each row decides whether the delete prompt is confirmed or cancelled.
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel") << false;
        QTest::newRow("confirm") << true;
    }
    void deleteAsksFirst()
    {
        QFETCH(bool, confirm);
        auto keep = makeProfile(QStringLiteral("Keep"), QStringLiteral("http://127.0.0.1:1/k"), 100, 1, 0);
        // The name holds markup and the payment is "Card"; the prompt must show both literally, as
        // "[<i>Gone</i>] Card".
        auto gone = makeProfile(QStringLiteral("<i>Gone</i>"), QStringLiteral("http://127.0.0.1:1/g"), 100, 1, 0,
                                QStringLiteral("Card"));
        h->state().setAllProfile({keep, gone});
        h->state().setUsingProfileId(keep->id());
        h->showScreen(1);
        QQuickItem *card = h->cardWith(QStringLiteral("profileCard"), "profileId", gone->id());
        h->click(h->findIn(card, QStringLiteral("profileMore")));
        QTRY_VERIFY(shown("menuDelete"));
        h->click(shown("menuDelete"));
        QTRY_VERIFY(shown("promptMessage"));
        QQuickItem *message = shown("promptMessage");
        QCOMPARE(textOf(message), QStringLiteral("[<i>Gone</i>] Card"));
        QCOMPARE(message->property("textFormat").toInt(), 0);
        QCOMPARE(textOf(shown("promptWarning")), QStringLiteral("You will lost it forever, continue?"));
        h->screenshot(QStringLiteral("check_delete_dialog"));
        h->click(shown(confirm ? "promptConfirm" : "promptCancel"));
        QTRY_VERIFY(!shown("promptMessage"));
        // Confirming removes one of the two profiles; either way the selected profile stays
        // selected.
        QTRY_COMPARE(h->state().allProfile().size(), confirm ? 1 : 2);
        QCOMPARE(h->state().usingProfileId(), keep->id());
    }

    void shareCopiesTheUrl()
    {
        // Share copies the profile's content, its subscription URL, to the clipboard.
        auto p = makeProfile(QStringLiteral("S"), QStringLiteral("https://127.0.0.1:9/sub?token=abc"), 100, 1, 0);
        h->state().setAllProfile({p});
        h->showScreen(1);
        h->click(h->findIn(h->cardWith(QStringLiteral("profileCard"), "profileId", p->id()), QStringLiteral("profileMore")));
        QTRY_VERIFY(shown("menuShare"));
        h->click(shown("menuShare"));
        QCOMPARE(QGuiApplication::clipboard()->text(), p->content());
        QCOMPARE(toaster().text(), QStringLiteral("Profile copied"));
    }

    void shopButtonLoadingState()
    {
        h->showScreen(1);
        QCOMPARE(textOf(shown("shopLabel")), QStringLiteral("Shop"));
        // Without the service client the plans cannot load: the flag clears again.
        h->click(shown("shopButton"));
        QTRY_COMPARE(textOf(shown("shopLabel")), QStringLiteral("Shop"));
        QVERIFY(!h->state().isShopping());
        // Setting the page's shopLoading directly checks the busy look apart from any real
        // loading.
        shown("profilesPage")->setProperty("shopLoading", true);
        h->settle();
        QCOMPARE(textOf(shown("shopLabel")), QStringLiteral("Loading"));
        QVERIFY(h->findIn(shown("shopButton"), QStringLiteral("fabSpinner"))->isVisible());
    }

    // ---- editor ------------------------------------------------------------

    void pastedUrlLosesItsBreaks()
    {
        h->showScreen(1);
        h->click(shown("addProfileButton"));
        QTRY_VERIFY(editor());
        // A new profile shows only the URL field, and it has the focus.
        QVERIFY(!shown("nameField"));
        QVERIFY(!shown("intervalField"));
        QQuickItem *url = shown("urlField");
        QTRY_VERIFY(url->hasActiveFocus());
        QGuiApplication::clipboard()->setText(QStringLiteral("http://127.0.0.1:9/sub\n  ?token=a\tb \r\nc"));
        QMetaObject::invokeMethod(url, "paste");
        QCOMPARE(textOf(url), QStringLiteral("http://127.0.0.1:9/sub?token=abc"));
        // Typed whitespace is dropped as well: " d" appends only "d".
        typeText(h->window(), QStringLiteral(" d"));
        QCOMPARE(textOf(url), QStringLiteral("http://127.0.0.1:9/sub?token=abcd"));
    }

    void emptyUrlIsRefused()
    {
        h->showScreen(1);
        h->click(shown("addProfileButton"));
        QTRY_VERIFY(editor());
        // An empty URL is refused with a toast and the editor stays open.
        h->click(shown("saveButton"));
        QCOMPARE(toaster().text(), QStringLiteral("Name and Content can not be empty."));
        QVERIFY(editor());
    }

    void unchangedUrlSavesNameAndInterval_data()
    {
        // Each row is text typed over the interval field and the interval expected afterwards.
        QTest::addColumn<QString>("interval");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("12 hours") << "12" << qint64(12);
        // "0" leaves the stored interval at the profile's earlier 24.
        QTest::newRow("0 keeps the old interval") << "0" << qint64(24);
        // The field takes no letters, so "1a2" ends up as "12".
        QTest::newRow("letters are not typed") << "1a2" << qint64(12);
    }
    void unchangedUrlSavesNameAndInterval()
    {
        QFETCH(QString, interval);
        QFETCH(qint64, stored);
        // The server counts requests: saving with an unchanged URL must not download anything.
        SubscriptionServer server;
        server.setReply({.status = 200, .headers = {}, .body = kSubscription});
        auto p = makeProfile(QStringLiteral("Old"), server.url().toString(), 100, 1, 0);
        h->state().setAllProfile({p});
        h->showScreen(1);
        h->click(h->findIn(h->cardWith(QStringLiteral("profileCard"), "profileId", p->id()), QStringLiteral("profileMore")));
        QTRY_VERIFY(shown("menuEdit"));
        h->click(shown("menuEdit"));
        QTRY_VERIFY(editor());
        QQuickItem *name = shown("nameField");
        QQuickItem *field = shown("intervalField");
        QCOMPARE(textOf(name), QStringLiteral("Old"));
        QCOMPARE(textOf(field), QStringLiteral("24"));
        QCOMPARE(textOf(shown("urlField")), p->content());
        // Setting text with a tab strips the tab at once, giving "Newname".
        name->setProperty("text", QStringLiteral("New\tname"));
        QCOMPARE(textOf(name), QStringLiteral("Newname"));
        field->forceActiveFocus();
        // Selecting all first makes the typed text replace the old "24".
        QMetaObject::invokeMethod(field, "selectAll");
        typeText(h->window(), interval);
        h->click(shown("saveButton"));
        QTRY_VERIFY(!shown("editProfilePage"));
        QCOMPARE(p->name(), QStringLiteral("Newname"));
        QCOMPARE(p->updateInterval(), stored);
        QCOMPARE(server.requestCount(), 0);
    }

    void newProfileDownloadFails()
    {
        SubscriptionServer server;
        // A 404 with an HTML body is a failed download.
        server.setReply({.status = 404, .headers = {{"content-type", "text/html"}}, .body = "<html>missing</html>"});
        h->showScreen(1);
        h->click(shown("addProfileButton"));
        QTRY_VERIFY(editor());
        shown("urlField")->setProperty("text", server.url().toString());
        h->click(shown("saveButton"));
        // The page waits for the download, then closes; the list is unchanged.
        QTRY_VERIFY_WITH_TIMEOUT(!shown("editProfilePage"), 15000);
        QVERIFY(server.requestCount() >= 1);
        QCOMPARE(h->state().allProfile().size(), 0);
        QVERIFY(toaster().isVisible());
        QCOMPARE(toaster().kind(), int(Toaster::Warning));
    }

    void newProfileDownloadSucceeds()
    {
        SubscriptionServer server;
        server.setReply({.status = 200, .headers = {{"content-type", "application/json"}}, .body = kSubscription});
        h->showScreen(1);
        h->click(shown("addProfileButton"));
        QTRY_VERIFY(editor());
        shown("urlField")->setProperty("text", server.url().toString());
        h->click(shown("saveButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!shown("editProfilePage"), 15000);
        QCOMPARE(h->state().allProfile().size(), 1);
        QCOMPARE(h->state().allProfile().constFirst()->content(), server.url().toString());
        // kSubscription holds one outbound, so the new profile counts one node.
        QCOMPARE(h->state().allProfile().constFirst()->nodeCount(), 1);
    }

    void quickAddKeepsTheImportedName()
    {
        SubscriptionServer server;
        server.setReply({.status = 200, .headers = {{"content-type", "application/json"}}, .body = kSubscription});
        QVariant page;
        // openEditor with an empty id, true, a name and a URL opens the new-profile editor with
        // the URL filled in and no name field.
        QMetaObject::invokeMethod(static_cast<QObject *>(h->window()), "openEditor", Q_RETURN_ARG(QVariant, page), Q_ARG(QVariant, QString()),
                                  Q_ARG(QVariant, true), Q_ARG(QVariant, QStringLiteral("Imported")),
                                  Q_ARG(QVariant, server.url().toString()));
        QTRY_VERIFY(editor());
        QCOMPARE(textOf(shown("urlField")), server.url().toString());
        QVERIFY(!shown("nameField"));
        h->click(shown("saveButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!shown("editProfilePage"), 15000);
        QCOMPARE(h->state().allProfile().size(), 1);
        // The profile keeps the name passed to openEditor.
        QCOMPARE(h->state().allProfile().constFirst()->name(), QStringLiteral("Imported"));
    }

    // ---- logs --------------------------------------------------------------

    void logsCopyAndClear()
    {
        h->showScreen(2);
        h->click(shown("logsEntry"));
        // Waits until the log page is shown and the push transition has ended.
        QTRY_VERIFY(shown("logPage") && !item("rootStack")->property("busy").toBool());
        // Empty: the panel, and copy still copies (nothing) and says so.
        QVERIFY(shown("logsEmpty"));
        // A stale clipboard proves the copy really wrote the empty text.
        QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
        h->click(shown("copyLogsButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(toaster().text(), QStringLiteral("Copied"));
        QCOMPARE(toaster().kind(), int(Toaster::Plain));

        // logTextList is shared by the whole process, so it is emptied before lines are added.
        logTextList().clear();
        for (const char *line : {"first <b>line</b>", "second", "third"})
            logTextList().append(QString::fromUtf8(line));
        h->settle();
        QVERIFY(shown("logList"));
        QVERIFY(!shown("logsEmpty"));
        h->click(shown("copyLogsButton"));
        // Lines are joined with "\n" and markup is copied literally.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first <b>line</b>\nsecond\nthird"));
        h->click(shown("clearLogsButton"));
        QCOMPARE(logTextList().count(), 0);
        QVERIFY(shown("logsEmpty"));
    }

    void logsOpenAtTheEnd()
    {
        // 300 lines, enough that the list opens scrolled to its end.
        for (int i = 0; i < 300; ++i)
            logTextList().append(QStringLiteral("line %1").arg(i));
        h->showScreen(2);
        h->click(shown("logsEntry"));
        QTRY_VERIFY(shown("logList") && !item("rootStack")->property("busy").toBool());
        QObject *list = shown("logList");
        QTRY_VERIFY_WITH_TIMEOUT(list->property("atYEnd").toBool(), 2000);
        // Scrolling to the top first gives the end button something to do.
        list->setProperty("contentY", 0);
        QVERIFY(!list->property("atYEnd").toBool());
        h->click(shown("scrollEndButton"));
        QTRY_VERIFY_WITH_TIMEOUT(list->property("atYEnd").toBool(), 2000);
    }

    // ---- toasts ------------------------------------------------------------

    void oneToastAtATime()
    {
        // A later toast replaces the one shown; "second", shown without true, has no close button.
        showSnack(QStringLiteral("first"), true);
        showSnack(QStringLiteral("second"));
        h->settle();
        QCOMPARE(h->visible(QStringLiteral("toast")).size(), 1);
        QCOMPARE(textOf(shown("toastText")), QStringLiteral("second"));
        QVERIFY(!shown("toastClose"));
        // A toast shown with true carries a close button, and pressing it hides the toast at once.
        showSnack(QStringLiteral("broken"), true);
        h->settle();
        QVERIFY(shown("toastClose"));
        h->click(shown("toastClose"));
        QVERIFY(!shown("toast"));
    }

    // ---- screenshots -------------------------------------------------------

    void screenshots()
    {
        h->resize(1200, 760);
        const qint64 soon = Clock::now().toSecsSinceEpoch() + 20 * 86400;
        // Sizes use shifts by 30, so 200 << 30 and 57 << 30 are 200 and 57 GiB.
        auto a = makeProfile(QStringLiteral("🇸🇬 Orvane Premium"), QStringLiteral("https://127.0.0.1:9/a"), qint64(200) << 30,
                             qint64(57) << 30, soon);
        auto b = makeProfile(QStringLiteral("Backup 备用"), QStringLiteral("https://127.0.0.1:9/b"), qint64(50) << 30,
                             qint64(3) << 30, 0, {}, 3 * 86400);
        auto c = makeProfile(QStringLiteral("Old trial"), QStringLiteral("https://127.0.0.1:9/c"), 0, 0, 0);
        auto d = makeProfile(QStringLiteral("Monthly plan"), QString(), 0, 0, 0, QStringLiteral("Alipay"));
        QList<NodePtr> nodes{makeNode(QStringLiteral("autoSelect"), QStringLiteral("URLTest"), 80, false, QStringLiteral("🇯🇵 Tokyo 02"))};
        const char *names[] = {"🇭🇰 Hong Kong 01", "🇭🇰 Hong Kong 02", "🇯🇵 Tokyo 01", "🇯🇵 Tokyo 02", "🇸🇬 Singapore",
                               "🇺🇸 Los Angeles", "🇩🇪 Frankfurt", "台湾 节点", "<img src=http://127.0.0.1:1/x>"};
        // Delays pair with names by index; the group at nodes[0] shifts each name up by one.
        const qint64 delays[] = {96, 150, 430, 80, 600, 0, -1, 310, -2};
        for (int i = 0; i < 9; ++i)
            nodes.append(makeNode(QString::fromUtf8(names[i]), i % 2 ? QStringLiteral("Trojan") : QStringLiteral("Shadowsocks"),
                                  delays[i], i == 3));
        // nodes[5] is the fifth name, "🇸🇬 Singapore", because the group comes first; it shows the
        // spinner.
        nodes[5]->testing = true;
        QVariant page;
        for (int i = 0; i < 5; ++i)
            logTextList().append(QStringLiteral("[INFO] 2024-05-01 10:00:0%1.000 lumora.core: CoreStatus.running").arg(i));

        // 3 languages × 2 themes give 6 passes of 10 screenshots each, named like
        // "zh_HK_dark_nodes".
        for (const char *language : {"en_US", "zh_CN", "zh_HK"}) {
            for (bool dark : {false, true}) {
                h->state().setLanguage(QString::fromLatin1(language));
                h->state().useDartMode(dark);
                const QString tag = QString::fromLatin1(language) + (dark ? QStringLiteral("_dark_") : QStringLiteral("_light_"));
                // Each pass restores profiles, nodes and core state, because the previous pass
                // ended stopped with no profiles.
                h->state().setAllProfile({a, b, c, d});
                h->state().setUsingProfileId(a->id());
                h->state().onNodeList(nodes);
                // 734 << 20 is 734 MiB uploaded, 5 << 30 is 5 GiB downloaded, 48 << 20 is 48 MiB
                // of memory, and 23 links.
                h->state().setTrafficData({qint64(734) << 20, qint64(5) << 30, qint64(48) << 20, 23});
                // 4521 s is 1 h 15 min 21 s on the start button.
                h->state().setElapsedSeconds(4521);
                runCore(true);
                h->showScreen(0);
                h->screenshot(tag + QStringLiteral("dashboard"));
                h->showScreen(1);
                h->screenshot(tag + QStringLiteral("profiles"));
                h->showScreen(2);
                h->screenshot(tag + QStringLiteral("settings"));
                h->showScreen(3);
                h->screenshot(tag + QStringLiteral("nodes"));
                // openEditor with profile a's id and false opens the editor on that existing
                // profile.
                QMetaObject::invokeMethod(static_cast<QObject *>(h->window()), "openEditor", Q_RETURN_ARG(QVariant, page), Q_ARG(QVariant, a->id()), Q_ARG(QVariant, false),
                                          Q_ARG(QVariant, QString()), Q_ARG(QVariant, QString()));
                // The waits let the push transitions end before each screenshot.
                h->settle(400);
                h->screenshot(tag + QStringLiteral("editor"));
                h->showScreen(2);
                QMetaObject::invokeMethod(static_cast<QObject *>(h->window()), "openLogs", Q_RETURN_ARG(QVariant, page));
                h->settle(700);
                h->screenshot(tag + QStringLiteral("logs"));
                runCore(false);
                h->state().setAllProfile({});
                h->showScreen(0);
                h->screenshot(tag + QStringLiteral("dashboard_stopped"));
                h->showScreen(1);
                h->screenshot(tag + QStringLiteral("profiles_empty"));
                // 900 and 1600 wide capture the bar and the extended rail; width goes back to 1200
                // for the next pass.
                h->resize(900, 760);
                h->showScreen(0);
                h->screenshot(tag + QStringLiteral("narrow"));
                h->resize(1600, 760);
                h->screenshot(tag + QStringLiteral("wide"));
                h->resize(1200, 760);
            }
        }
        // The last pass's nodes screenshot must have been written to disk.
        QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/zh_HK_dark_nodes.png")));
    }
};

QTEST_MAIN(UiTest)
#include "test_ui.moc"
