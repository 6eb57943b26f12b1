/*
 * Tests for yaml::read, which turns YAML text into an OJson value, using both its plain form and
 * its Options and Limits overloads. The scalar rows wrap each value as v: and compare the dumped
 * JSON, so the typing of plain, quoted and tagged scalars is checked as exact text. Other slots
 * check key order, anchors and aliases, that only the first document is read, a large flat map,
 * and the messages for refused input. They also cover the onlyKeys, streamKey and onElement
 * options and the limit settings. Refusals are expected as yaml::Error, while an exception thrown
 * from an onElement callback is expected to keep its own type.
 */
#include "core/parser/yaml_reader.h"

#include <QTest>
#include <cmath>

// The Clash reader: core-schema typing of plain scalars, order, anchors, and refusal of
// hostile documents with a short error.
class TestYamlReader : public QObject
{
    Q_OBJECT

private slots:
    void scalarTypes_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QByteArray>("json");
        // Each row holds the scalar text and the exact JSON dump expected for it.
        const auto row = [](const char *name, const char *yaml, const char *json) {
            QTest::newRow(name) << QByteArray(yaml) << QByteArray(json);
        };
        row("int", "443", "443");
        row("double-quoted int", "\"443\"", "\"443\"");
        row("single-quoted int", "'443'", "\"443\"");
        row("negative", "-5", "-5");
        // A leading + is dropped and 017 stays decimal, while the 0o and 0x prefixes read as octal
        // and hex.
        row("plus sign", "+5", "5");
        row("leading zero is decimal", "017", "17");
        row("octal", "0o17", "15");
        row("hex", "0x1F", "31");
        // A value above the int64 range still fits as unsigned 64-bit. Beyond that it becomes a
        // double, dumped as 1e+20.
        row("beyond int64", "18446744073709551615", "18446744073709551615");
        row("beyond uint64", "99999999999999999999", "1e+20");
        row("float", "1.5", "1.5");
        // An exponent makes a float even without a dot, and it is dumped as 1000.0.
        row("exponent", "1e3", "1000.0");
        row("leading dot", "-.5", "-0.5");
        row("true", "true", "true");
        row("True", "True", "true");
        row("FALSE", "FALSE", "false");
        // Only true and false, in the case forms above, are booleans. yes and on stay strings
        // under the 1.2 core schema.
        row("yes is text in 1.2", "yes", "\"yes\"");
        row("on is text in 1.2", "on", "\"on\"");
        row("tilde", "~", "null");
        row("Null", "Null", "null");
        row("empty", "", "null");
        row("quoted true", "'true'", "\"true\"");
        // Forms from older schemas stay strings, such as underscores, binary, sexagesimal, dates
        // and dotted versions.
        row("underscores are text", "1_000", "\"1_000\"");
        row("binary is text", "0b101", "\"0b101\"");
        row("sexagesimal is text", "12:30", "\"12:30\"");
        row("date is text", "2001-12-14", "\"2001-12-14\"");
        row("version is text", "1.2.3", "\"1.2.3\"");
        row("bare dot is text", ".", "\".\"");
        // An explicit !!str or !!int tag overrides plain typing, while the non-specific ! makes
        // the scalar a string.
        row("str tag", "!!str 443", "\"443\"");
        row("int tag on quoted", "!!int \"12\"", "12");
        row("non-specific tag", "! 12", "\"12\"");
        // A literal block keeps the line break between a and b, and a folded block joins them with
        // a space.
        row("block literal", "|\n  a\n  b", "\"a\\nb\"");
        row("folded", ">\n  a\n  b", "\"a b\"");
    }
    void scalarTypes()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QByteArray, json);
        // The scalar is placed under the key v, so it is parsed as a mapping value.
        const OJson doc = yaml::read(("v: " + yaml).toStdString());
        QCOMPARE(QByteArray::fromStdString(doc.at("v").dump()), json);
    }

    void specialFloats()
    {
        // .inf, -.Inf and .NaN are accepted in these case forms and give IEEE infinity and NaN.
        const OJson doc = yaml::read("a: .inf\nb: -.Inf\nc: .NaN\n");
        QVERIFY(std::isinf(doc["a"].get<double>()) && doc["a"].get<double>() > 0);
        QVERIFY(std::isinf(doc["b"].get<double>()) && doc["b"].get<double>() < 0);
        QVERIFY(std::isnan(doc["c"].get<double>()));
    }

    void wrongTagFails()
    {
        // A !!int tag on a non-integer is an error rather than falling back to a string.
        QVERIFY_THROWS_EXCEPTION(yaml::Error, yaml::read("v: !!int abc"));
    }

    void keepsOrderAndStructure()
    {
        // Keys come out in document order rather than sorted, and the integer key 443 becomes the
        // string key "443".
        const OJson doc = yaml::read("zeta: 1\nalpha:\n  - b: x\n    a: [1, 'two', {q: ~}]\nmid: {y: 2, x: 3}\n443: key\n");
        QCOMPARE(doc.dump(),
                 std::string(R"({"zeta":1,"alpha":[{"b":"x","a":[1,"two",{"q":null}]}],"mid":{"y":2,"x":3},"443":"key"})"));
    }

    void anchorsAndAliases()
    {
        const OJson doc = yaml::read("base: &b {cipher: aes-128-gcm, port: 443}\n"
                                     "name: &n node\n"
                                     "list: [*b, *n, *b]\n");
        // Each alias receives a full copy of its anchored node.
        QCOMPARE(doc["list"].dump(), std::string(R"([{"cipher":"aes-128-gcm","port":443},"node",{"cipher":"aes-128-gcm","port":443}])"));
        // A redefined anchor refers to its latest node.
        const OJson again = yaml::read("a: &x 1\nb: *x\nc: &x 2\nd: *x\n");
        QCOMPARE(again.dump(), std::string(R"({"a":1,"b":1,"c":2,"d":2})"));
    }

    void onlyFirstDocument()
    {
        // The text after --- is never parsed, so its unclosed [ causes no error.
        QCOMPARE(yaml::read("a: 1\n---\nb: [\n").dump(), std::string(R"({"a":1})"));
        // An empty stream or a comment-only stream reads as null.
        QVERIFY(yaml::read("").is_null());
        QVERIFY(yaml::read("# only a comment\n").is_null());
    }

    void wideMapStaysUsable()
    {
        std::string text;
        // All 50000 distinct keys must load, and a repeat of k17 appended at the end must still be
        // caught as a duplicate.
        for (int i = 0; i < 50000; ++i)
            text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
        const OJson doc = yaml::read(text);
        QCOMPARE(doc.size(), std::size_t(50000));
        // back() being 49999 shows that the last key written is still last.
        QCOMPARE(doc.back().get<int>(), 49999);
        QVERIFY_THROWS_EXCEPTION(yaml::Error, yaml::read(text + "k17: again\n"));
    }

    // Every refusal is a yaml::Error with a short message that does not quote the input.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QString>("expected");

        // The 20000 opening brackets go past the depth limit before any closing bracket is needed.
        QTest::newRow("20000 nested [") << QByteArray(20000, '[') << "nested deeper";
        QByteArray blockNesting;
        // Each line is indented two more spaces than the one before, which gives 400 nested block
        // maps.
        for (int i = 0; i < 400; ++i)
            blockNesting += QByteArray(i * 2, ' ') + "k:\n";
        QTest::newRow("deep block maps") << blockNesting << "nested deeper";

        // Each of the anchors b to j is a list of nine aliases to the anchor before it. Full
        // expansion would therefore make 9 to the power 10 strings from a small text.
        QByteArray laughs = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
        for (char c = 'b'; c <= 'j'; ++c) {
            const char p = c - 1;
            laughs += QByteArray(1, c) + ": &" + c + " [";
            for (int i = 0; i < 9; ++i)
                laughs += QByteArray(i ? "," : "") + "*" + p;
            laughs += "]\n";
        }
        QTest::newRow("billion laughs") << laughs << "aliases expand";
        // An alias to the anchor of a node that is still being built is refused like an undefined
        // alias.
        QTest::newRow("cyclic alias") << QByteArray("a: &a [1, *a]\n") << "undefined or enclosing anchor";
        QTest::newRow("cyclic map alias") << QByteArray("a: &a {b: *a}\n") << "undefined or enclosing anchor";
        QTest::newRow("undefined alias") << QByteArray("a: *nowhere\n") << "undefined";
        // 50 << 20 is 50 MiB of x, which is over the scalar length limit.
        QTest::newRow("50 MB scalar") << ("v: " + QByteArray(50 << 20, 'x')) << "scalar longer than";
        QTest::newRow("duplicate key") << QByteArray("proxies: []\nproxies: []\n") << "duplicate mapping key";
        QTest::newRow("complex key") << QByteArray("? [a, b]\n: 1\n") << "as a mapping key";
        // Syntax and encoding errors report a line position.
        QTest::newRow("unclosed flow") << QByteArray("proxies: [1, 2\n") << "line";
        QTest::newRow("tab indentation") << QByteArray("a:\n\tb: 1\n") << "line";
        QTest::newRow("invalid UTF-8") << QByteArray("a: \xff\xfe\xfd\n") << "line";
    }
    void refusals()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QString, expected);
        try {
            yaml::read(std::string_view(yaml.constData(), yaml.size()));
            // This is reached only if read returns without throwing.
            QFAIL("accepted");
        } catch (const yaml::Error &e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(expected), qPrintable(message));
            // The message length is capped, and the lol and x contents must not appear, so large
            // inputs are not copied into errors.
            QVERIFY2(message.size() < 200, qPrintable(message.left(300)));
            QVERIFY(!message.contains(QLatin1String("lol")) && !message.contains(QLatin1String("xxxx")));
        }
    }

    // Reading only "proxies": the rest is checked and counted but comes out null.
    void onlySomeTopLevelKeys()
    {
        yaml::Options only;
        only.onlyKeys = {"proxies"};
        const OJson doc = yaml::read("base: &b {cipher: none, port: 1}\n"
                                     "rules: [a, b, {c: &n [1, 2]}]\n"
                                     "proxies:\n  - *b\n  - {name: x, list: *n}\n",
                                     only);
        // Anchors inside skipped keys are still recorded, so *b and *n under proxies expand, while
        // base and rules themselves come out null.
        QCOMPARE(doc.dump(), std::string(R"({"base":null,"rules":null,"proxies":[{"cipher":"none","port":1},{"name":"x","list":[1,2]}]})"));

        // Skipped values are still checked for duplicate keys, syntax, undefined aliases and
        // self-referencing aliases.
        for (const char *bad : {"rules: {a: 1, a: 2}\nproxies: []\n", "rules: [1, 2\nproxies: []\n",
                                "rules: *nowhere\nproxies: []\n", "rules: &r [*r]\nproxies: []\n"})
            QVERIFY_THROWS_EXCEPTION(yaml::Error, yaml::read(bad, only));
        // The depth, node and scalar-size limits also apply inside skipped keys.
        yaml::Options small = only;
        small.limits.maxDepth = 3;
        QVERIFY_THROWS_EXCEPTION(yaml::Error, yaml::read("rules: [[[[1]]]]\nproxies: []\n", small));
        small = only;
        small.limits.maxNodes = 10;
        QVERIFY_THROWS_EXCEPTION(yaml::Error, yaml::read("rules: [1,2,3,4,5,6,7,8,9,10]\nproxies: []\n", small));
        small = only;
        small.limits.maxScalarBytes = 4;
        QVERIFY_THROWS_EXCEPTION(yaml::Error, yaml::read("rules: [abcdefgh]\nproxies: []\n", small));
        // A list document has no keys to choose from: all of it is read.
        QCOMPARE(yaml::read("[1, {a: 2}]", only).dump(), std::string(R"([1,{"a":2}])"));
    }

    // Elements of the streamed list arrive one by one, aliases expanded; an anchored
    // list is built as usual.
    void streamedList()
    {
        yaml::Options options;
        options.streamKey = "proxies";
        OJson seen = OJson::array();
        // Each element is passed as an rvalue, so the callback may move it.
        options.onElement = [&seen](OJson &&e) { seen.push_back(std::move(e)); };
        OJson doc = yaml::read("a: &a {x: 1}\nproxies: [*a, 2, [3]]\nother: [4]\n", options);
        QCOMPARE(seen.dump(), std::string(R"([{"x":1},2,[3]])"));
        // The streamed key is left as an empty list in the document, while the other keys are
        // kept.
        QCOMPARE(doc.dump(), std::string(R"({"a":{"x":1},"proxies":[],"other":[4]})"));

        seen = OJson::array();
        doc = yaml::read("proxies: &p [1]\ncopy: *p\n", options);
        QVERIFY(seen.empty());
        // The value under copy shows that the anchored list is still available to later aliases.
        QCOMPARE(doc.dump(), std::string(R"({"proxies":[1],"copy":[1]})"));

        // An exception from the callback comes out of read with its own type, not as yaml::Error.
        options.onElement = [](OJson &&) { throw std::runtime_error("stop"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, yaml::read("proxies: [1]\n", options));
    }

    void nodeCapCountsAliasCopies()
    {
        yaml::Limits limits;
        limits.maxAliasNodes = 100;
        // 3 aliases of a 41-node list pass the node cap but not the alias cap.
        std::string text = "a: &a [";
        for (int i = 0; i < 40; ++i)
            text += (i ? ",1" : "1");
        text += "]\nb: [*a, *a]\n";
        // Two alias copies of 41 nodes make 82, which is under 100. A third copy makes 123.
        QVERIFY(yaml::read(text, limits).is_object());
        QVERIFY_THROWS_EXCEPTION(yaml::Error, yaml::read(text + "c: *a\n", limits));
        // limits = {} restores the defaults before the next cap is set.
        limits = {};
        limits.maxNodes = 30;
        // The 41-node anchored list on its own already goes past a node cap of 30.
        QVERIFY_THROWS_EXCEPTION(yaml::Error, yaml::read(text, limits));
    }
};

QTEST_GUILESS_MAIN(TestYamlReader)
#include "tst_yaml_reader.moc"
